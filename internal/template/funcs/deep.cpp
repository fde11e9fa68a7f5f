/*
 * Compares and copies nested lists and maps without running forever on values that contain
 * themselves. Both walkers use the address that identity gives a container; values without one go
 * to value::DeepEqual or are returned as they are. Equal remembers pairs for the whole comparison,
 * while Copier remembers only the containers it is currently inside. Each call starts a fresh
 * walker, so no state outlives it.
 */
#include "internal/template/funcs/deep.hpp"

#include <set>
#include <utility>
#include <vector>

namespace ostra::tmpl::funcs {

using value::Value;

namespace {

const void* identity(const Value& v) {
    if (v.IsNilish()) return nullptr;
    if (v.IsList()) return v.AsList();
    if (v.IsMap()) return v.AsMap();
    if (v.IsAnyMap()) return v.AsAnyMap();
    return nullptr;
}

struct Equal {
    std::set<std::pair<const void*, const void*>> visited;

    bool operator()(const Value& a, const Value& b) {
        if (a.type() != b.type()) return false;
        const void* pa = identity(a);
        const void* pb = identity(b);
        if (!pa || !pb) return value::DeepEqual(a, b);
        // The same container is equal to itself, NaNs and all.
        if (pa == pb) return true;
        // A pair seen before is either still being compared or was found equal, because the first
        // mismatch ends the whole walk with false.
        if (!visited.emplace(pa, pb).second) return true;
        if (a.IsList()) {
            const auto& x = a.AsList()->items;
            const auto& y = b.AsList()->items;
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); ++i) {
                if (!(*this)(x[i], y[i])) return false;
            }
            return true;
        }
        if (a.IsMap()) {
            const auto& x = a.AsMap()->entries;
            const auto& y = b.AsMap()->entries;
            if (x.size() != y.size()) return false;
            // Both maps are ordered by key, so equal maps line up entry by entry and no lookup is
            // needed.
            for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
                if (i->first != j->first || !(*this)(i->second, j->second)) return false;
            }
            return true;
        }
        const auto& x = a.AsAnyMap()->entries;
        const auto& y = b.AsAnyMap()->entries;
        if (x.size() != y.size()) return false;
        // With equal sizes, finding each key of x in y is enough; the order of the entries does
        // not count.
        for (const auto& [k, v] : x) {
            const Value* other = b.AsAnyMap()->Find(k);
            if (!other || !(*this)(v, *other)) return false;
        }
        return true;
    }
};

struct Copier {
    std::vector<const void*> path;

    Result<Value> operator()(const Value& v) {
        const void* id = identity(v);
        if (!id) return v;
        // Only an ancestor on the path is a cycle. A list used twice side by side is allowed,
        // since its address is popped after the first copy, and it is then copied again.
        for (const void* p : path) {
            if (p == id) return fail("cannot copy a value that contains itself");
        }
        path.push_back(id);
        Value out;
        if (v.IsList()) {
            std::vector<Value> items;
            items.reserve(v.AsList()->items.size());
            for (const Value& item : v.AsList()->items) items.push_back(OSTRA_TRY((*this)(item)));
            out = Value::MakeList(std::move(items), v.type());
        } else if (v.IsMap()) {
            std::map<std::string, Value, std::less<>> entries;
            for (const auto& [k, item] : v.AsMap()->entries)
                entries.emplace(k, OSTRA_TRY((*this)(item)));
            out = Value::MakeMap(std::move(entries), v.type());
        } else {
            std::vector<std::pair<Value, Value>> entries;
            for (const auto& [k, item] : v.AsAnyMap()->entries) {
                entries.emplace_back(OSTRA_TRY((*this)(k)), OSTRA_TRY((*this)(item)));
            }
            out = Value::MakeAnyMap(std::move(entries));
        }
        path.pop_back();
        return out;
    }
};

}  // namespace

bool deepEqual(const Value& a, const Value& b) { return Equal{}(a, b); }

Result<Value> deepCopy(const Value& v) { return Copier{}(v); }

}  // namespace ostra::tmpl::funcs
