/*
 * Keeps one Type object per type name, so that the rest of the value model can compare types by
 * pointer. The built-in constants, SliceOf, MapOf and Named all go through one registry, which
 * looks the name up under a lock and creates the type only on a miss. Composite names are built
 * from their parts' names, so asking again for the same slice or map type yields the same pointer.
 */
#include <map>
#include <memory>
#include <mutex>

#include "internal/value/value.hpp"

namespace ostra::value {

std::string_view KindName(GoKind kind) {
    static constexpr std::string_view names[] = {
        "invalid", "bool",      "int",        "int8",   "int16",  "int32",          "int64",
        "uint",    "uint8",     "uint16",     "uint32", "uint64", "uintptr",        "float32",
        "float64", "complex64", "complex128", "array",  "chan",   "func",           "interface",
        "map",     "ptr",       "slice",      "string", "struct", "unsafe.Pointer",
    };
    // The kind is used as an index without a range check, so the table must follow GoKind's order
    // entry for entry: GoKind::Pointer is 22 and picks "ptr".
    return names[static_cast<size_t>(kind)];
}

const Method* Type::FindMethod(std::string_view methodName) const {
    for (const Method& m : methods) {
        // Points into the methods vector, so adding a method later can invalidate it.
        if (m.name == methodName) return &m;
    }
    return nullptr;
}

bool Type::IsInteger() const { return IsSigned() || IsUnsigned(); }
// Range tests like this one rely on GoKind listing the signed kinds, then the unsigned ones,
// without gaps.
bool Type::IsSigned() const { return kind >= GoKind::Int && kind <= GoKind::Int64; }
bool Type::IsUnsigned() const { return kind >= GoKind::Uint && kind <= GoKind::Uintptr; }
bool Type::IsFloat() const { return kind == GoKind::Float32 || kind == GoKind::Float64; }

namespace {

// Interned composite and named types live for the whole process.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::unique_ptr<Type>, std::less<>> byName;

    Type* intern(std::string name, GoKind kind, const Type* elem, const Type* key) {
        std::lock_guard lock(mutex);
        auto it = byName.find(name);
        // The name alone decides identity: on a hit, the kind, elem and key passed in are ignored.
        if (it != byName.end()) return it->second.get();
        auto type = std::make_unique<Type>();
        type->name = name;
        type->kind = kind;
        type->elem = elem;
        type->key = key;
        // Taken before the move below empties type; the Type itself stays at its heap address as
        // the map grows.
        Type* raw = type.get();
        byName.emplace(std::move(name), std::move(type));
        return raw;
    }
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: types outlive every value
    return *r;
}

const Type* basic(const char* name, GoKind kind) {
    return registry().intern(name, kind, nullptr, nullptr);
}

}  // namespace

namespace types {
const Type* const Bool = basic("bool", GoKind::Bool);
const Type* const Int = basic("int", GoKind::Int);
const Type* const Int8 = basic("int8", GoKind::Int8);
const Type* const Int16 = basic("int16", GoKind::Int16);
const Type* const Int32 = basic("int32", GoKind::Int32);
const Type* const Int64 = basic("int64", GoKind::Int64);
const Type* const Uint = basic("uint", GoKind::Uint);
const Type* const Uint8 = basic("uint8", GoKind::Uint8);
const Type* const Uint16 = basic("uint16", GoKind::Uint16);
const Type* const Uint32 = basic("uint32", GoKind::Uint32);
const Type* const Uint64 = basic("uint64", GoKind::Uint64);
const Type* const Float32 = basic("float32", GoKind::Float32);
const Type* const Float64 = basic("float64", GoKind::Float64);
const Type* const String = basic("string", GoKind::String);
const Type* const Any = basic("interface {}", GoKind::Interface);
const Type* const Error = basic("error", GoKind::Interface);
// Must come after the scalars: initialization runs top to bottom here, and SliceOf reads
// elem->name.
const Type* const SliceAny = SliceOf(Any);
const Type* const SliceString = SliceOf(String);
const Type* const SliceInt = SliceOf(Int);
const Type* const MapStringAny = MapOf(String, Any);
const Type* const MapStringString = MapOf(String, String);
const Type* const MapAnyAny = MapOf(Any, Any);

const Type* SliceOf(const Type* elem) {
    return registry().intern("[]" + elem->name, GoKind::Slice, elem, nullptr);
}

const Type* MapOf(const Type* key, const Type* elem) {
    // intern takes elem before key, the reverse of this signature. String and Any give
    // "map[string]interface {}".
    return registry().intern("map[" + key->name + "]" + elem->name, GoKind::Map, elem, key);
}

Type* Named(std::string name, GoKind kind) {
    // The result is mutable so that its methods can be filled in; the lock covers only the lookup,
    // not those later writes.
    return registry().intern(std::move(name), kind, nullptr, nullptr);
}
}  // namespace types

}  // namespace ostra::value
