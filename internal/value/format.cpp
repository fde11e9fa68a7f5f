/*
 * Builds the default text form of a value, close to what Go's fmt prints for %v. AppendDefault
 * starts an empty path and appendValue recurses through lists and maps, keeping on that path the
 * containers it is currently inside. Map keys of mixed kinds are sorted with keyLess, which itself
 * falls back on FormatDefault for keys without a simpler order.
 */
#include <algorithm>
#include <string>

#include "internal/strconv/strconv.hpp"
#include "internal/value/value.hpp"

namespace ostra::value {

// Precision -1 asks for the fewest digits that read back as the same number at the given width.
// The width matters: a float32 0.1 held in a double prints as 0.1 with 32 bits but as
// 0.10000000149011612 with 64.
void AppendFloat(std::string& out, double f, int bits) {
    strconv::AppendFloat(out, f, 'g', -1, bits);
}

namespace {

// Go's fmt orders map keys: numbers numerically, strings by bytes, false before true,
// and, for mixed kinds, by kind.
bool keyLess(const Value& a, const Value& b) {
    // Nil sorts before everything else. Two integers of different kinds are ordered by kind, not
    // by number, so the typed comparisons below can rely on both sides having the same kind.
    if (a.kind() != b.kind()) {
        if (a.IsNil() != b.IsNil()) return a.IsNil();
        return a.kind() < b.kind();
    }
    if (a.IsNil()) return false;
    if (a.IsBool()) return !a.AsBool() && b.AsBool();
    if (a.type()->IsSigned()) return a.AsInt() < b.AsInt();
    if (a.type()->IsUnsigned()) return a.AsUint() < b.AsUint();
    if (a.IsFloat()) return a.AsFloat() < b.AsFloat();
    if (a.IsString()) return a.AsString() < b.AsString();
    return FormatDefault(a) < FormatDefault(b);
}

// Named types with a String method (time.Month, time.Duration, ...) print through it.
bool appendStringer(std::string& out, const Value& v) {
    // A false return leaves out untouched, so the caller can go on to print the plain value. That
    // covers a String method that takes parameters, fails or returns something other than a
    // string.
    if (v.type()->methods.empty()) return false;
    const Method* m = v.type()->FindMethod("String");
    if (!m || !m->params.empty() || m->variadic) return false;
    auto text = m->call(v, {});
    if (!text || !text->IsString()) return false;
    out += text->AsString();
    return true;
}

// The identity of a list or map, for finding containers that hold themselves.
const void* containerOf(const Value& v) {
    if (v.IsList()) return v.AsList();
    if (v.IsMap()) return v.AsMap();
    if (v.IsAnyMap()) return v.AsAnyMap();
    return nullptr;
}

// Declared ahead because AppendDefault comes before the definition.
void appendValue(std::string& out, const Value& v, std::vector<const void*>& path);

}  // namespace

void AppendDefault(std::string& out, const Value& v) {
    std::vector<const void*> path;
    appendValue(out, v, path);
}

namespace {

void appendValue(std::string& out, const Value& v, std::vector<const void*>& path) {
    if (v.IsNil()) {
        out += "<nil>";
        return;
    }
    // Runs before the switch on kind, or a named integer type would print as its bare number.
    if (appendStringer(out, v)) return;
    // A map or list that contains itself (set can make one) would print forever.
    const void* container = containerOf(v);
    if (container) {
        // Only enclosing containers are on the path, so a repeated one is a true cycle. A list
        // holding itself prints [<cycle>], while a list holding the same [1] twice prints [[1]
        // [1]].
        if (std::find(path.begin(), path.end(), container) != path.end()) {
            out += "<cycle>";
            return;
        }
        path.push_back(container);
    }
    // Takes the container off the path again on each of the returns below, and also if something
    // throws. A null container was not pushed, so active is false for it.
    struct Pop {
        std::vector<const void*>& path;
        bool active;
        ~Pop() {
            if (active) path.pop_back();
        }
    } pop{path, container != nullptr};
    switch (v.kind()) {
        case GoKind::Bool: out += v.AsBool() ? "true" : "false"; return;
        case GoKind::String: out += v.AsString(); return;
        case GoKind::Float32: AppendFloat(out, v.AsFloat(), 32); return;
        case GoKind::Float64: AppendFloat(out, v.AsFloat(), 64); return;
        default: break;
    }
    if (v.type()->IsSigned()) {
        out += std::to_string(v.AsInt());
        return;
    }
    if (v.type()->IsUnsigned()) {
        out += std::to_string(v.AsUint());
        return;
    }
    if (v.IsList()) {
        out += '[';
        // A null list pointer prints as [], the same as an empty list.
        if (const List* list = v.AsList()) {
            for (size_t i = 0; i < list->items.size(); ++i) {
                if (i) out += ' ';
                appendValue(out, list->items[i], path);
            }
        }
        out += ']';
        return;
    }
    if (v.IsMap()) {
        out += "map[";
        if (const Map* map = v.AsMap()) {
            bool first = true;
            // Entries come out in the order the container yields them; nothing is sorted here.
            for (const auto& [k, item] : map->entries) {
                if (!first) out += ' ';
                first = false;
                out += k;
                out += ':';
                appendValue(out, item, path);
            }
        }
        out += ']';
        return;
    }
    if (v.IsAnyMap()) {
        out += "map[";
        if (const AnyMap* map = v.AsAnyMap()) {
            // Pointers are sorted instead of entries, which leaves the map itself unchanged and
            // copies no values. Keys that compare equal keep their stored order.
            std::vector<const std::pair<Value, Value>*> sorted;
            for (const auto& entry : map->entries) sorted.push_back(&entry);
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](auto* x, auto* y) { return keyLess(x->first, y->first); });
            for (size_t i = 0; i < sorted.size(); ++i) {
                if (i) out += ' ';
                appendValue(out, sorted[i]->first, path);
                out += ':';
                appendValue(out, sorted[i]->second, path);
            }
        }
        out += ']';
        return;
    }
    if (v.IsObject()) {
        if (const Object* object = v.AsObject()) {
            out += object->String();
        } else {
            out += "<nil>";
        }
        return;
    }
    // Kinds that no branch above handles end here.
    out += "<nil>";
}

}  // namespace

std::string FormatDefault(const Value& v) {
    std::string out;
    AppendDefault(out, v);
    return out;
}

}  // namespace ostra::value
