// List functions. They take any list-kinded value (as the library does through reflection)
// and return new []interface {} lists; the must variants return the same errors that the
// plain ones raise.
#include <cmath>
#include <string>
#include <vector>

#include "internal/template/funcs/convert.hpp"
#include "internal/template/funcs/deep.hpp"
#include "internal/template/funcs/library.hpp"

namespace ostra::tmpl::funcs {

namespace types = value::types;

namespace {

using Args = std::span<const Value>;
using Items = std::vector<Value>;

constexpr const char* kNilDeref =
    "runtime error: invalid memory address or nil pointer dereference";

// One shared empty list, so that itemsOf can give a valid pointer for a nil list and its callers
// need no null test.
const Items& noItems() {
    static const Items empty;
    return empty;
}

// The items of a list argument, or the error the library gives for another kind
// ("Cannot <what> type <kind>"); nil has no type at all and fails like Go's nil dereference.
Result<const Items*> itemsOf(const Value& v, std::string_view what) {
    if (v.IsNil()) return fail(kNilDeref);
    if (!v.IsList()) return fail(std::string(what) + " " + kindName(v));
    const value::List* list = v.AsList();
    // A nil list that has a type counts as empty. The pointer leads into the argument's own list,
    // so it is good only while that lives; callers copy the items and leave the list unchanged.
    return list ? &list->items : &noItems();
}

Value anyList(Items items) { return Value::MakeList(std::move(items), types::SliceAny); }

// Compares in order with deepEqual and stops at the first match, so uniq, which searches its own
// output for each item, takes quadratic time when most items differ.
bool contains(std::span<const Value> haystack, const Value& needle) {
    for (const Value& h : haystack) {
        if (deepEqual(needle, h)) return true;
    }
    return false;
}

Result<Value> push(Args a) {
    const Items* l = OSTRA_TRY(itemsOf(a[0], "Cannot push on type"));
    // Checked before the copy, so a list over the limit fails before memory is taken for it.
    OSTRA_CHECK(checkItems(l->size() + 1));
    Items out(*l);
    out.push_back(a[1]);
    return anyList(std::move(out));
}

Result<Value> prepend(Args a) {
    const Items* l = OSTRA_TRY(itemsOf(a[0], "Cannot prepend on type"));
    OSTRA_CHECK(checkItems(l->size() + 1));
    Items out;
    out.reserve(l->size() + 1);
    out.push_back(a[1]);
    out.insert(out.end(), l->begin(), l->end());
    return anyList(std::move(out));
}

// Splits a list into parts of the given size, the last one taking what is left. Five items in twos
// give floor(4 / 2) + 1 = 3 parts of 2, 2 and 1. An empty list gives floor(-1 / 2) + 1 = 0 parts.
Result<Value> chunk(Args a) {
    int64_t size = a[0].AsInt();
    const Items* l = OSTRA_TRY(itemsOf(a[1], "Cannot chunk type"));
    int64_t len = static_cast<int64_t>(l->size());
    // The chunk count is computed in floating point, as the library does, so a zero or
    // negative size gives Go's results and errors.
    int64_t count =
        floatToInt64(std::floor(static_cast<double>(len - 1) / static_cast<double>(size)) + 1);
    constexpr const char* kBadLen = "runtime error: makeslice: len out of range";
    // A negative size can end here: five items with size -2 give floor(4 / -2) + 1 = -1.
    if (count < 0) return fail(kBadLen);
    OSTRA_CHECK(checkItems(static_cast<size_t>(count)));
    Items chunks;
    for (int64_t i = 0; i < count; ++i) {
        int64_t clen = size;
        if (i == count - 1) {
            clen = floatToInt64(
                std::floor(std::fmod(static_cast<double>(len), static_cast<double>(size))));
            // No remainder means that the last part is full: four items in twos leave 0, so it
            // takes 2.
            if (clen == 0) clen = size;
        }
        // A negative size can also pass the count test: an empty list with size -1 gives floor(-1
        // / -1) + 1 = 2 parts, and the first then has length -1.
        if (clen < 0) return fail(kBadLen);
        OSTRA_CHECK(checkItems(static_cast<size_t>(clen)));
        Items part;
        for (int64_t j = 0; j < clen; ++j) {
            int64_t ix = i * size + j;
            if (ix < 0 || ix >= len) return fail("reflect: slice index out of range");
            part.push_back((*l)[static_cast<size_t>(ix)]);
        }
        chunks.push_back(anyList(std::move(part)));
    }
    // The result is typed as a list of lists, unlike the plain []interface {} that the other
    // functions build.
    return Value::MakeList(std::move(chunks), types::SliceOf(types::SliceAny));
}

// Takes the items from start up to but not including end: 1 and 3 on a list of four give the
// second and third. Without them the range is the whole list, and arguments after the third are
// ignored.
Result<Value> slice(Args a) {
    if (a[0].IsNil()) return fail(kNilDeref);
    if (!a[0].IsList()) {
        return fail("list should be type of slice or array but " + kindName(a[0]));
    }
    const Items& l = a[0].AsList() ? a[0].AsList()->items : noItems();
    // Comes before the range test, so an empty list gives nil whatever the indices are.
    if (l.empty()) return nilValue();
    int64_t len = static_cast<int64_t>(l.size());
    int64_t start = a.size() > 1 ? toInt64(a[1]) : 0;
    int64_t end = a.size() > 2 ? toInt64(a[2]) : len;
    // Together these tests put both indices within 0 to len, which the iterator arithmetic below
    // relies on.
    if (start < 0 || end < start || end > len) {
        return fail("reflect.Value.Slice: slice index out of bounds");
    }
    // Keeps the type of the input list.
    return Value::MakeList(Items(l.begin() + start, l.begin() + end), a[0].type());
}

}  // namespace

void registerLists(FuncTable& t) {
    const auto* A = types::Any;
    const auto* I = types::Int;
    for (const char* name : {"list", "tuple"}) {
        Define(t, name, {A}, {.variadic = true},
               [](Args a) -> Result<Value> { return anyList(Items(a.begin(), a.end())); });
    }
    // push also serves as append, so the two names and their must forms share one body and one
    // error text.
    Define(t, "push", {A, A}, {.withMust = true}, push);
    Define(t, "append", {A, A}, {.withMust = true}, push);
    Define(t, "prepend", {A, A}, {.withMust = true}, prepend);
    Define(t, "chunk", {I, A}, {.withMust = true}, chunk);
    Define(t, "first", {A}, {.withMust = true}, [](Args a) -> Result<Value> {
        const Items* l = OSTRA_TRY(itemsOf(a[0], "Cannot find first on type"));
        // An empty list has no first item and gives nil, not an error; last does the same.
        return l->empty() ? nilValue() : l->front();
    });
    Define(t, "last", {A}, {.withMust = true}, [](Args a) -> Result<Value> {
        const Items* l = OSTRA_TRY(itemsOf(a[0], "Cannot find last on type"));
        return l->empty() ? nilValue() : l->back();
    });
    Define(t, "rest", {A}, {.withMust = true}, [](Args a) -> Result<Value> {
        const Items* l = OSTRA_TRY(itemsOf(a[0], "Cannot find rest on type"));
        // begin() + 1 would pass the end of an empty list, so that case is answered first, with a
        // nil list.
        if (l->empty()) return Value::NilOf(types::SliceAny);
        return anyList(Items(l->begin() + 1, l->end()));
    });
    Define(t, "initial", {A}, {.withMust = true}, [](Args a) -> Result<Value> {
        const Items* l = OSTRA_TRY(itemsOf(a[0], "Cannot find initial on type"));
        // Same guard for the other end: end() - 1 does not exist in an empty list.
        if (l->empty()) return Value::NilOf(types::SliceAny);
        return anyList(Items(l->begin(), l->end() - 1));
    });
    Define(t, "reverse", {A}, {.withMust = true}, [](Args a) -> Result<Value> {
        const Items* l = OSTRA_TRY(itemsOf(a[0], "Cannot find reverse on type"));
        return anyList(Items(l->rbegin(), l->rend()));
    });
    Define(t, "compact", {A}, {.withMust = true}, [](Args a) -> Result<Value> {
        const Items* l = OSTRA_TRY(itemsOf(a[0], "Cannot compact on type"));
        Items out;
        for (const Value& v : *l) {
            if (!isEmpty(v)) out.push_back(v);
        }
        return anyList(std::move(out));
    });
    Define(t, "uniq", {A}, {.withMust = true}, [](Args a) -> Result<Value> {
        const Items* l = OSTRA_TRY(itemsOf(a[0], "Cannot find uniq on type"));
        Items out;
        for (const Value& v : *l) {
            // Looks only among the items already kept, so the first of several equal ones stays
            // and the order holds: 1 2 1 3 gives 1 2 3.
            if (!contains(out, v)) out.push_back(v);
        }
        return anyList(std::move(out));
    });
    Define(t, "without", {A, A}, {.variadic = true, .withMust = true}, [](Args a) -> Result<Value> {
        const Items* l = OSTRA_TRY(itemsOf(a[0], "Cannot find without on type"));
        Items out;
        for (const Value& v : *l) {
            // The arguments after the list are the values to drop; with none given, the list is
            // copied whole.
            if (!contains(a.subspan(1), v)) out.push_back(v);
        }
        return anyList(std::move(out));
    });
    Define(t, "has", {A, A}, {.withMust = true}, [](Args a) -> Result<Value> {
        // A nil list holds nothing. This must precede itemsOf, which turns nil into an error. The
        // list is the second argument here.
        if (a[1].IsNil()) return Value::Bool(false);
        const Items* l = OSTRA_TRY(itemsOf(a[1], "Cannot find has on type"));
        return Value::Bool(contains(*l, a[0]));
    });
    Define(t, "slice", {A, A}, {.variadic = true, .withMust = true}, slice);
    Define(t, "concat", {A}, {.variadic = true}, [](Args a) -> Result<Value> {
        Items out;
        for (const Value& v : a) {
            if (v.IsNil()) return fail(kNilDeref);
            if (!v.IsList()) return fail("Cannot concat type " + kindName(v) + " as list");
            if (const value::List* l = v.AsList()) {
                // The total is checked before each list is added, so joining stops at the first
                // list that would exceed the limit.
                OSTRA_CHECK(checkItems(out.size() + l->items.size()));
                out.insert(out.end(), l->items.begin(), l->items.end());
            }
        }
        // Without arguments, or with only empty lists, the result is a nil list and not an empty
        // one.
        if (out.empty()) return Value::NilOf(types::SliceAny);
        return anyList(std::move(out));
    });
}

}  // namespace ostra::tmpl::funcs
