#include "internal/value/value.hpp"

#include <algorithm>
#include <type_traits>

namespace ostra::value {

const Value* Object::Field(std::string_view) const { return nullptr; }

// Dropping the last handle of a deep value would destroy it recursively, one set of frames
// per level, which overflows the stack at depths the YAML and template limits allow. Past a
// modest depth, a container's destructor instead moves every child container it alone owns
// onto a work list, and empties those in turn, so that each destructor that runs finds its
// children gone.
struct Teardown {
    std::vector<Value> work;

    // Moves v onto the work list when dropping it would destroy a container.
    void take(Value& v) {
        if (lastOwner(v.data_)) work.push_back(std::move(v));
    }
    void takeAll(std::vector<Value>& items) {
        for (auto& v : items) take(v);
    }
    void takeAll(std::map<std::string, Value, std::less<>>& entries) {
        for (auto& [k, v] : entries) take(v);
    }
    void takeAll(std::vector<std::pair<Value, Value>>& entries) {
        for (auto& [k, v] : entries) {
            take(k);
            take(v);
        }
    }
    // Takes the children of a container from the work list, then frees it: its own destructor
    // then has nothing left to look at.
    template <typename Contents>
    void empty(Contents& contents) {
        takeAll(contents);
        contents.clear();
    }

    void run() {
        while (!work.empty()) {
            Value v = std::move(work.back());
            work.pop_back();
            switch (v.data_.index()) {
                case kList: empty(std::get<ListPtr>(v.data_)->items); break;
                case kMap: empty(std::get<MapPtr>(v.data_)->entries); break;
                case kAnyMap: empty(std::get<AnyMapPtr>(v.data_)->entries); break;
                default: break;  // scalars hold nothing to free
            }
        }
    }

    static constexpr size_t kList = 6, kMap = 7, kAnyMap = 8;  // the alternatives of Value::data_
    static_assert(
        std::is_same_v<std::variant_alternative_t<kList, decltype(Value::data_)>, ListPtr> &&
        std::is_same_v<std::variant_alternative_t<kMap, decltype(Value::data_)>, MapPtr> &&
        std::is_same_v<std::variant_alternative_t<kAnyMap, decltype(Value::data_)>, AnyMapPtr>);

    template <typename Data>
    static bool lastOwner(const Data& data) {
        switch (data.index()) {
            case kList: {
                const auto& l = std::get<ListPtr>(data);
                return l && l.use_count() == 1 && !l->items.empty();
            }
            case kMap: {
                const auto& m = std::get<MapPtr>(data);
                return m && m.use_count() == 1 && !m->entries.empty();
            }
            case kAnyMap: {
                const auto& a = std::get<AnyMapPtr>(data);
                return a && a.use_count() == 1 && !a->entries.empty();
            }
            default: return false;
        }
    }
};

namespace {

// Containers being destroyed on this thread, one inside the other. Shallow values are
// destroyed the ordinary way (one pass, the cheapest); from this depth on, the work list.
thread_local int teardownDepth = 0;
constexpr int kRecursiveTeardown = 64;

template <typename Contents>
void release(Contents& contents) {
    if (teardownDepth >= kRecursiveTeardown) {
        Teardown t;
        t.takeAll(contents);
        t.run();
        return;
    }
    ++teardownDepth;
    contents.clear();
    --teardownDepth;
}

}  // namespace

// What can throw in there is the work list's allocation: out of memory ends the process here
// as it does everywhere else.
// NOLINTBEGIN(bugprone-exception-escape)
List::~List() { release(items); }
Map::~Map() { release(entries); }
AnyMap::~AnyMap() { release(entries); }
// NOLINTEND(bugprone-exception-escape)

const Value* Map::Find(std::string_view key) const {
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
}

const Value* AnyMap::Find(const Value& key) const {
    for (const auto& [k, v] : entries) {
        if (DeepEqual(k, key)) return &v;
    }
    return nullptr;
}

Value Value::Bool(bool b) {
    Value v;
    v.type_ = types::Bool;
    v.data_ = b;
    return v;
}

Value Value::Int(int64_t i, const Type* type) {
    Value v;
    v.type_ = type;
    if (type->IsUnsigned()) {
        v.data_ = static_cast<uint64_t>(i);
    } else {
        v.data_ = i;
    }
    return v;
}

Value Value::Uint(uint64_t u, const Type* type) {
    Value v;
    v.type_ = type;
    if (type->IsSigned()) {
        v.data_ = static_cast<int64_t>(u);
    } else {
        v.data_ = u;
    }
    return v;
}

Value Value::Float(double f, const Type* type) {
    Value v;
    v.type_ = type;
    v.data_ = type == types::Float32 ? static_cast<double>(static_cast<float>(f)) : f;
    return v;
}

Value Value::String(std::string s) {
    Value v;
    v.type_ = types::String;
    v.data_ = std::move(s);
    return v;
}

Value Value::MakeList(std::vector<Value> items, const Type* type) {
    Value v;
    v.type_ = type;
    auto list = std::make_shared<List>();
    list->items = std::move(items);
    v.data_ = std::move(list);
    return v;
}

Value Value::MakeMap(const Type* type) {
    Value v;
    v.type_ = type;
    v.data_ = std::make_shared<Map>();
    return v;
}

Value Value::MakeMap(std::map<std::string, Value, std::less<>> entries, const Type* type) {
    Value v;
    v.type_ = type;
    auto map = std::make_shared<Map>();
    map->entries = std::move(entries);
    v.data_ = std::move(map);
    return v;
}

Value Value::MakeAnyMap(std::vector<std::pair<Value, Value>> entries) {
    Value v;
    v.type_ = types::MapAnyAny;
    auto map = std::make_shared<AnyMap>();
    map->entries = std::move(entries);
    v.data_ = std::move(map);
    return v;
}

Value Value::MakeRecord(std::vector<std::pair<Value, Value>> fields, const Type* type) {
    Value v = MakeAnyMap(std::move(fields));
    v.type_ = type;
    return v;
}

Value Value::MakeObject(ObjectPtr object, const Type* type) {
    Value v;
    v.type_ = type;
    v.data_ = std::move(object);
    return v;
}

Value Value::NilOf(const Type* type) {
    Value v;
    v.type_ = type;
    switch (type->kind) {
        case GoKind::Slice: v.data_ = ListPtr(); break;
        case GoKind::Map:
            if (type->key == types::String) {
                v.data_ = MapPtr();
            } else {
                v.data_ = AnyMapPtr();
            }
            break;
        default: v.data_ = ObjectPtr(); break;
    }
    return v;
}

bool Value::IsNilish() const {
    if (!type_) return true;
    if (auto* l = std::get_if<ListPtr>(&data_)) return !*l;
    if (auto* m = std::get_if<MapPtr>(&data_)) return !*m;
    if (auto* a = std::get_if<AnyMapPtr>(&data_)) return !*a;
    if (auto* o = std::get_if<ObjectPtr>(&data_)) return !*o;
    return false;
}

int64_t Value::AsInt() const {
    if (auto* u = std::get_if<uint64_t>(&data_)) return static_cast<int64_t>(*u);
    return std::get<int64_t>(data_);
}

uint64_t Value::AsUint() const {
    if (auto* i = std::get_if<int64_t>(&data_)) return static_cast<uint64_t>(*i);
    return std::get<uint64_t>(data_);
}

size_t Value::Size() const {
    if (auto* s = std::get_if<std::string>(&data_)) return s->size();
    if (auto* l = std::get_if<ListPtr>(&data_)) return *l ? (*l)->items.size() : 0;
    if (auto* m = std::get_if<MapPtr>(&data_)) return *m ? (*m)->entries.size() : 0;
    if (auto* a = std::get_if<AnyMapPtr>(&data_)) return *a ? (*a)->entries.size() : 0;
    return 0;
}

namespace {

using Visited = std::vector<std::pair<const void*, const void*>>;

bool deepEqual(const Value& a, const Value& b, Visited& visited);

// Containers already being compared on this path count as equal, as reflect.DeepEqual
// treats cycles, so maps that hold themselves compare in finite time.
template <typename T>
bool seen(const T* x, const T* y, Visited& visited) {
    for (const auto& [p, q] : visited) {
        if (p == x && q == y) return true;
    }
    visited.emplace_back(x, y);
    return false;
}

}  // namespace

bool DeepEqual(const Value& a, const Value& b) {
    Visited visited;
    return deepEqual(a, b, visited);
}

namespace {

bool deepEqual(const Value& a, const Value& b, Visited& visited) {
    if (a.type() != b.type()) return false;
    if (a.IsNil()) return true;
    if (a.IsBool()) return a.AsBool() == b.AsBool();
    if (a.type()->IsSigned()) return a.AsInt() == b.AsInt();
    if (a.type()->IsUnsigned()) return a.AsUint() == b.AsUint();
    if (a.IsFloat()) return a.AsFloat() == b.AsFloat();
    if (a.IsString()) return a.AsString() == b.AsString();
    if (a.IsNilish() || b.IsNilish()) return a.IsNilish() == b.IsNilish();
    if (a.IsList()) {
        if (seen(a.AsList(), b.AsList(), visited)) return true;
        const auto& x = a.AsList()->items;
        const auto& y = b.AsList()->items;
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) {
            if (!deepEqual(x[i], y[i], visited)) return false;
        }
        return true;
    }
    if (a.IsMap()) {
        if (seen(a.AsMap(), b.AsMap(), visited)) return true;
        const auto& x = a.AsMap()->entries;
        const auto& y = b.AsMap()->entries;
        if (x.size() != y.size()) return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            if (i->first != j->first || !deepEqual(i->second, j->second, visited)) return false;
        }
        return true;
    }
    if (a.IsAnyMap()) {
        if (seen(a.AsAnyMap(), b.AsAnyMap(), visited)) return true;
        const auto& x = *a.AsAnyMap();
        const auto& y = *b.AsAnyMap();
        if (x.entries.size() != y.entries.size()) return false;
        for (const auto& [k, v] : x.entries) {
            const Value* other = y.Find(k);
            if (!other || !deepEqual(v, *other, visited)) return false;
        }
        return true;
    }
    if (a.IsObject()) {
        return a.AsObject() == b.AsObject() || a.AsObject()->String() == b.AsObject()->String();
    }
    return false;
}

}  // namespace

}  // namespace ostra::value
