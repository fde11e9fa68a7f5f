#pragma once
// The one value model: YAML documents, template values and JSON all use it.
// Every value carries the Go type that templates can observe (typeOf, kindOf, %T).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/error/error.hpp"

namespace ostra::value {

// Go's reflect kinds, in reflect's order; KindName gives the name kindOf prints.
enum class GoKind : uint8_t {
    Invalid,
    Bool,
    Int,
    Int8,
    Int16,
    Int32,
    Int64,
    Uint,
    Uint8,
    Uint16,
    Uint32,
    Uint64,
    Uintptr,
    Float32,
    Float64,
    Complex64,
    Complex128,
    Array,
    Chan,
    Func,
    Interface,
    Map,
    Pointer,
    Slice,
    String,
    Struct,
    UnsafePointer,
};
std::string_view KindName(GoKind kind);

class Value;
struct Method;
struct Teardown;

// A Go type. Types are interned: compare them by pointer.
struct Type {
    std::string name;  // as %T prints it: "int", "[]interface {}", "time.Time"
    GoKind kind = GoKind::Invalid;
    const Type* elem = nullptr;   // slices, maps, pointers
    const Type* key = nullptr;    // maps
    std::vector<Method> methods;  // methods templates can call (named types only)

    const Method* FindMethod(std::string_view methodName) const;
    bool IsInteger() const;   // int*, uint*
    bool IsSigned() const;    // int*
    bool IsUnsigned() const;  // uint*
    bool IsFloat() const;
};

namespace types {
extern const Type* const Bool;
extern const Type* const Int;
extern const Type* const Int8;
extern const Type* const Int16;
extern const Type* const Int32;
extern const Type* const Int64;
extern const Type* const Uint;
extern const Type* const Uint8;
extern const Type* const Uint16;
extern const Type* const Uint32;
extern const Type* const Uint64;
extern const Type* const Float32;
extern const Type* const Float64;
extern const Type* const String;
extern const Type* const Any;              // interface {}
extern const Type* const Error;            // error
extern const Type* const SliceAny;         // []interface {}
extern const Type* const SliceString;      // []string
extern const Type* const SliceInt;         // []int
extern const Type* const MapStringAny;     // map[string]interface {}
extern const Type* const MapStringString;  // map[string]string
extern const Type* const MapAnyAny;        // map[interface {}]interface {}

const Type* SliceOf(const Type* elem);
const Type* MapOf(const Type* key, const Type* elem);
// A named type of a package ("time.Time", "*semver.Version"); made once and kept.
// The methods are set by whoever defines the type, before first use.
Type* Named(std::string name, GoKind kind);
}  // namespace types

// Base of values only templates make (times, versions, certificates): a payload plus
// the fields a template may read.
class Object {
public:
    virtual ~Object() = default;
    // Go's default text form (%v); types with a String method print through it.
    virtual std::string String() const = 0;
    // A struct field by name, or nullptr when there is none.
    virtual const Value* Field(std::string_view name) const;
};

// Lists and maps free their contents without recursion (see value.cpp), so values of any
// depth can be dropped on any stack. (The special members are spelled out so that the
// destructor does not cost them their moves.) Name is a class name: it cannot take parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define OSTRA_VALUE_CONTAINER(Name)             \
    Name() = default;                           \
    Name(const Name&) = default;                \
    Name(Name&&) noexcept = default;            \
    Name& operator=(const Name&) = default;     \
    Name& operator=(Name&&) noexcept = default; \
    ~Name()
// NOLINTEND(bugprone-macro-parentheses)

struct List {
    std::vector<Value> items;
    OSTRA_VALUE_CONTAINER(List);
};

// Text-keyed mapping (map[string]interface {} or map[string]string); sorted by key bytes,
// the order Go prints and ranges over.
struct Map {
    std::map<std::string, Value, std::less<>> entries;
    const Value* Find(std::string_view key) const;
    OSTRA_VALUE_CONTAINER(Map);
};

// General mapping (keys of any kind), from YAML mappings with a non-text key; also the
// fields of a record (see Value::MakeRecord).
struct AnyMap {
    std::vector<std::pair<Value, Value>> entries;  // in document order, keys unique
    const Value* Find(const Value& key) const;
    OSTRA_VALUE_CONTAINER(AnyMap);
};
#undef OSTRA_VALUE_CONTAINER

using ListPtr = std::shared_ptr<List>;
using MapPtr = std::shared_ptr<Map>;
using AnyMapPtr = std::shared_ptr<AnyMap>;
using ObjectPtr = std::shared_ptr<const Object>;

class Value {
public:
    Value() = default;  // the nil interface: YAML null, the absent value

    static Value Bool(bool b);
    static Value Int(int64_t i, const Type* type = types::Int);
    static Value Uint(uint64_t u, const Type* type = types::Uint);
    static Value Float(double f, const Type* type = types::Float64);
    static Value String(std::string s);
    static Value MakeList(std::vector<Value> items = {}, const Type* type = types::SliceAny);
    static Value MakeMap(const Type* type = types::MapStringAny);
    static Value MakeMap(std::map<std::string, Value, std::less<>> entries,
                         const Type* type = types::MapStringAny);
    static Value MakeAnyMap(std::vector<std::pair<Value, Value>> entries = {});
    // A Go struct of the given type (GoKind::Struct): text-keyed fields in declaration order,
    // which the YAML writer keeps. Held as a general mapping.
    static Value MakeRecord(std::vector<std::pair<Value, Value>> fields, const Type* type);
    static Value MakeObject(ObjectPtr object, const Type* type);
    // A typed nil slice or map (Go's zero value of that type).
    static Value NilOf(const Type* type);

    const Type* type() const { return type_; }  // nullptr for the nil interface
    GoKind kind() const { return type_ ? type_->kind : GoKind::Invalid; }
    bool IsNil() const { return type_ == nullptr; }
    // Nil interface, or a typed nil slice, map or pointer.
    bool IsNilish() const;

    bool IsBool() const { return kind() == GoKind::Bool; }
    bool IsString() const { return kind() == GoKind::String; }
    bool IsInteger() const { return type_ && type_->IsInteger(); }
    bool IsFloat() const { return type_ && type_->IsFloat(); }
    bool IsList() const { return kind() == GoKind::Slice; }
    // Text-keyed mapping.
    bool IsMap() const { return std::holds_alternative<MapPtr>(data_); }
    // General mapping (records included).
    bool IsAnyMap() const { return std::holds_alternative<AnyMapPtr>(data_); }
    bool IsObject() const { return std::holds_alternative<ObjectPtr>(data_); }

    bool AsBool() const { return std::get<bool>(data_); }
    int64_t AsInt() const;    // any integer kind, converted
    uint64_t AsUint() const;  // any integer kind, converted
    double AsFloat() const { return std::get<double>(data_); }
    const std::string& AsString() const { return std::get<std::string>(data_); }

    // Containers are shared; mutating one is seen through every copy (as in Go).
    // The pointers are null for typed nils.
    List* AsList() const { return std::get<ListPtr>(data_).get(); }
    Map* AsMap() const { return std::get<MapPtr>(data_).get(); }
    AnyMap* AsAnyMap() const { return std::get<AnyMapPtr>(data_).get(); }
    const Object* AsObject() const { return std::get<ObjectPtr>(data_).get(); }
    const ObjectPtr& ObjectHandle() const { return std::get<ObjectPtr>(data_); }

    // Number of items of a list or map, bytes of a string; 0 otherwise.
    size_t Size() const;

private:
    friend struct Teardown;
    const Type* type_ = nullptr;
    std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, ListPtr, MapPtr,
                 AnyMapPtr, ObjectPtr>
        data_;
};

// A method of a named type, as templates call it: self first, then the arguments
// (already converted to the parameter types).
struct Method {
    std::string name;
    std::vector<const Type*> params;
    bool variadic = false;      // the last parameter repeats
    bool returnsError = false;  // Go signature (T, error)
    std::function<Result<Value>(const Value& self, std::span<const Value> args)> call;
};

// Go's default text form (fmt's %v) appended to out.
void AppendDefault(std::string& out, const Value& v);
std::string FormatDefault(const Value& v);
// Shortest form of a float that reads back the same, fmt's %v rules (1e+06, 0.0001, 1e-05).
void AppendFloat(std::string& out, double f, int bits = 64);

// reflect.DeepEqual: same types and equal contents (containers that hold themselves included).
bool DeepEqual(const Value& a, const Value& b);

}  // namespace ostra::value
