// Dictionary functions over map[string]interface {}; set, unset and the merges change the
// given map in place, as they do in Go.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "internal/template/funcs/convert.hpp"
#include "internal/template/funcs/library.hpp"

namespace ostra::tmpl::funcs {

namespace types = value::types;

namespace {

using Args = std::span<const Value>;
using Entries = std::map<std::string, Value, std::less<>>;

// The map behind a map argument; null for typed nils (and anything else).
value::Map* mapOf(const Value& v) { return v.IsMap() ? v.AsMap() : nullptr; }

// Gives null both for a missing key and for a nil map, so the readers below need no nil check of
// their own.
const Value* find(const Value& dict, std::string_view key) {
    const value::Map* m = mapOf(dict);
    return m ? m->Find(key) : nullptr;
}

// Go's message for a failed interface conversion to type want.
std::string conversionError(const Value& v, std::string_view want) {
    return "interface conversion: interface {} is " +
           (v.IsNil() ? std::string("nil") : v.type()->name) + ", not " + std::string(want);
}

// Arguments are the keys, then the default, then the map: dig "a" "b" "x" d has size 4, so a[0]
// and a[1] are keys, a[2] is the default and a[3] the map. A missing key gives the default, but a
// value on the way that is not such a map is an error.
Result<Value> dig(Args a) {
    if (a.size() < 3) return fail("dig needs at least three arguments");
    const Value& dict = a.back();
    if (dict.type() != types::MapStringAny) {
        return fail(conversionError(dict, "map[string]interface {}"));
    }
    const Value& def = a[a.size() - 2];
    for (const Value& k : a.first(a.size() - 2)) {
        if (!k.IsString()) return fail(conversionError(k, "string"));
    }
    const Value* cur = &dict;
    for (size_t i = 0; i + 2 < a.size(); ++i) {
        if (cur->type() != types::MapStringAny) {
            return fail(conversionError(*cur, "map[string]interface {}"));
        }
        cur = find(*cur, a[i].AsString());
        if (!cur) return def;
    }
    return *cur;
}

bool isMapKind(const Value& v) { return v.kind() == value::GoKind::Map; }

// Destination maps being merged into; a map met again inside itself is not merged twice.
using Path = std::vector<const void*>;

// The deep merge of the library: dst keeps its non-empty values unless overwriting; maps
// present on both sides merge recursively; merged maps are changed in place.
Result<void> mergeMaps(const Value& dst, const Value& src, bool overwrite, Path& path);
// mergeMaps, mergeEntries and mergeValue call one another in a ring, one round for each level of
// nesting, and share one path.
Result<void> mergeEntries(const Value& dst, const Value& src, bool overwrite, Path& path);

// Handles a key found on both sides. Success does not mean that the source value was stored;
// mergeEntries still decides that afterwards.
Result<void> mergeValue(const Value& dst, const Value& src, bool overwrite, Path& path) {
    if (isMapKind(dst)) {
        if (dst.IsNilish()) return {};
        if (!isMapKind(src)) {
            if (overwrite) return fail("reflect: reflect.Value.Set using unaddressable value");
            return {};
        }
        return mergeMaps(dst, src, overwrite, path);
    }
    // A pointer object under a map or struct: overwriting leaves it alone (it cannot be set
    // in place); merging reports the type mismatch.
    if (dst.kind() == value::GoKind::Pointer && !dst.IsNilish() &&
        src.kind() != value::GoKind::Pointer && !overwrite) {
        return fail("src and dst must be of same type");
    }
    return {};
}

// dst must hold a map that is not nil; merge and mergeValue make sure of it. The entries of an
// AnyMap are a plain list of pairs, so a matching key is searched for first, as appending at once
// could leave the same key twice.
Result<void> setEntry(const Value& dst, const Value& key, const Value& v) {
    if (dst.IsMap()) {
        value::Map* m = dst.AsMap();
        if (!key.IsString()) {
            return fail("reflect.Value.SetMapIndex: value of type " + typeName(key) +
                        " is not assignable to type string");
        }
        if (dst.type()->elem == types::String && !v.IsString()) {
            return fail("reflect.Value.SetMapIndex: value of type " + typeName(v) +
                        " is not assignable to type string");
        }
        m->entries.insert_or_assign(key.AsString(), v);
        return {};
    }
    value::AnyMap* m = dst.AsAnyMap();
    for (auto& [k, item] : m->entries) {
        if (value::DeepEqual(k, key)) {
            item = v;
            return {};
        }
    }
    m->entries.emplace_back(key, v);
    return {};
}

// A string-keyed map cannot hold any other key, so such a key counts as not found; setEntry then
// rejects it if it is to be stored.
const Value* lookup(const Value& map, const Value& key) {
    if (map.IsMap())
        return key.IsString() && map.AsMap() ? map.AsMap()->Find(key.AsString()) : nullptr;
    return map.AsAnyMap() ? map.AsAnyMap()->Find(key) : nullptr;
}

// The path holds the addresses of destinations still being merged. It is popped on success only;
// an error ends the whole merge, and the path goes with it.
Result<void> mergeMaps(const Value& dst, const Value& src, bool overwrite, Path& path) {
    const void* id = dst.IsMap() ? static_cast<const void*>(dst.AsMap())
                                 : static_cast<const void*>(dst.AsAnyMap());
    for (const void* p : path) {
        if (p == id) return {};
    }
    path.push_back(id);
    OSTRA_CHECK(mergeEntries(dst, src, overwrite, path));
    path.pop_back();
    return {};
}

Result<void> mergeEntries(const Value& dst, const Value& src, bool overwrite, Path& path) {
    // Works on a copy of the source's entries, because source and destination may be the same map
    // and setEntry would change it during the loop.
    std::vector<std::pair<Value, Value>> entries;
    if (src.IsMap()) {
        if (const value::Map* m = src.AsMap()) {
            for (const auto& [k, v] : m->entries) entries.emplace_back(Value::String(k), v);
        }
    } else if (const value::AnyMap* m = src.AsAnyMap()) {
        entries = m->entries;
    }
    for (const auto& [key, se] : entries) {
        const Value* found = lookup(dst, key);
        // de keeps the old value, so the tests further down still see it after setEntry has
        // replaced the entry.
        std::optional<Value> de;
        if (found) de = *found;
        // A nil in the source is stored only when overwriting; a plain merge does not even add the
        // key.
        if (se.IsNil()) {
            if (overwrite) OSTRA_CHECK(setEntry(dst, key, se));
            continue;
        }
        value::GoKind sk = se.kind();
        if (de && (sk == value::GoKind::Map || sk == value::GoKind::Struct ||
                   sk == value::GoKind::Pointer)) {
            OSTRA_CHECK(mergeValue(*de, se, overwrite, path));
        }
        // A list replaces the destination's value when overwriting or when dst is empty.
        if (sk == value::GoKind::Slice && (overwrite || dst.Size() == 0)) {
            OSTRA_CHECK(setEntry(dst, key, se));
        }
        // By now a map has been merged in place and a list replaced or kept, and storing se would
        // undo that: {a: {x: 1}} merged with {a: {y: 2}} has to end as {a: {x: 1, y: 2}} and not
        // lose x.
        if (de && !isEmpty(*de) && (sk == value::GoKind::Map || sk == value::GoKind::Slice)) {
            continue;
        }
        if (overwrite || !de || isEmpty(*de)) OSTRA_CHECK(setEntry(dst, key, se));
    }
    return {};
}

// Sources are applied from left to right, so among plain values a merge keeps the first non-empty
// one and an overwriting merge the last one.
Result<Value> merge(Args a, bool overwrite) {
    Value dst = a[0];
    Path path;
    for (const Value& src : a.subspan(1)) {
        // A nil map cannot be changed in place, so the first source that is not nil brings in a
        // new map. The caller then sees the merge only in the return value.
        if (dst.IsNilish() && !src.IsNilish()) dst = Value::MakeMap(types::MapStringAny);
        if (dst.IsNilish()) continue;
        OSTRA_CHECK(mergeMaps(dst, src, overwrite, path));
    }
    return dst;
}

Value stringList(std::vector<std::string> items) {
    std::vector<Value> values;
    values.reserve(items.size());
    for (auto& s : items) values.push_back(Value::String(std::move(s)));
    return Value::MakeList(std::move(values), types::SliceString);
}

}  // namespace

void registerDicts(FuncTable& t) {
    const auto* A = types::Any;
    const auto* S = types::String;
    const auto* M = types::MapStringAny;
    Define(t, "dict", {A}, {.variadic = true}, [](Args a) -> Result<Value> {
        Entries entries;
        // dict "a" 1 "b" gives a = 1 and b = "", as a last key without a value gets an empty
        // string. A repeated key keeps its last value.
        for (size_t i = 0; i < a.size(); i += 2) {
            entries.insert_or_assign(toString(a[i]),
                                     i + 1 < a.size() ? a[i + 1] : Value::String(""));
        }
        return Value::MakeMap(std::move(entries), types::MapStringAny);
    });
    // A missing key gives an empty text, the same as a stored empty one; hasKey tells them apart.
    Define(t, "get", {M, S}, [](Args a) -> Result<Value> {
        const Value* v = find(a[0], a[1].AsString());
        return v ? *v : Value::String("");
    });
    Define(t, "set", {M, S, A}, [](Args a) -> Result<Value> {
        value::Map* m = mapOf(a[0]);
        if (!m) return fail("assignment to entry in nil map");
        m->entries.insert_or_assign(a[1].AsString(), a[2]);
        return a[0];
    });
    // A nil map or a missing key is no error here, unlike in set, which cannot write to a nil map.
    Define(t, "unset", {M, S}, [](Args a) -> Result<Value> {
        if (value::Map* m = mapOf(a[0])) {
            if (auto it = m->entries.find(a[1].AsString()); it != m->entries.end()) {
                m->entries.erase(it);
            }
        }
        return a[0];
    });
    Define(t, "hasKey", {M, S}, [](Args a) -> Result<Value> {
        return Value::Bool(find(a[0], a[1].AsString()) != nullptr);
    });
    Define(t, "pluck", {S, M}, {.variadic = true}, [](Args a) -> Result<Value> {
        std::vector<Value> out;
        // Maps without the key are skipped, so the list can be shorter than the arguments and
        // positions need not match.
        for (const Value& d : a.subspan(1)) {
            if (const Value* v = find(d, a[0].AsString())) out.push_back(*v);
        }
        return Value::MakeList(std::move(out), types::SliceAny);
    });
    // Go's map order is random; ours is the keys' order.
    Define(t, "keys", {M}, {.variadic = true}, [](Args a) -> Result<Value> {
        std::vector<std::string> out;
        for (const Value& d : a) {
            if (const value::Map* m = mapOf(d)) {
                for (const auto& [k, v] : m->entries) out.push_back(k);
            }
        }
        return stringList(std::move(out));
    });
    Define(t, "values", {M}, [](Args a) -> Result<Value> {
        std::vector<Value> out;
        if (const value::Map* m = mapOf(a[0])) {
            for (const auto& [k, v] : m->entries) out.push_back(v);
        }
        return Value::MakeList(std::move(out), types::SliceAny);
    });
    Define(t, "pick", {M, S}, {.variadic = true}, [](Args a) -> Result<Value> {
        Entries out;
        for (const Value& k : a.subspan(1)) {
            if (const Value* v = find(a[0], k.AsString())) out.insert_or_assign(k.AsString(), *v);
        }
        return Value::MakeMap(std::move(out), types::MapStringAny);
    });
    Define(t, "omit", {M, S}, {.variadic = true}, [](Args a) -> Result<Value> {
        Entries out;
        if (const value::Map* m = mapOf(a[0])) {
            for (const auto& [k, v] : m->entries) {
                bool omitted = false;
                for (const Value& o : a.subspan(1)) omitted = omitted || o.AsString() == k;
                if (!omitted) out.emplace(k, v);
            }
        }
        return Value::MakeMap(std::move(out), types::MapStringAny);
    });
    // The plain merges turn the merge's own errors into an empty text, as the library
    // does; reflection faults (Go panics) still fail.
    auto swallow = [](Result<Value> r) -> Result<Value> {
        // The two sorts of error are told apart by their text alone, so messages in the merge code
        // must keep their "reflect" start: "src and dst must be of same type" becomes "", while a
        // SetMapIndex failure is returned.
        if (!r && !r.error().message().starts_with("reflect")) return Value::String("");
        return r;
    };
    Define(t, "merge", {M, M}, {.variadic = true},
           [swallow](Args a) { return swallow(merge(a, false)); });
    Define(t, "mergeOverwrite", {M, M}, {.variadic = true},
           [swallow](Args a) { return swallow(merge(a, true)); });
    Define(t, "mustMerge", {M, M}, {.variadic = true, .returnsError = true},
           [](Args a) { return merge(a, false); });
    Define(t, "mustMergeOverwrite", {M, M}, {.variadic = true, .returnsError = true},
           [](Args a) { return merge(a, true); });
    // The map comes after any number of keys, which the parameter list cannot express, so dig
    // checks the types itself.
    Define(t, "dig", {A}, {.variadic = true, .returnsError = true}, dig);
}

}  // namespace ostra::tmpl::funcs
