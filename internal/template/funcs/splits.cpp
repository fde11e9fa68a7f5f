// Splitting text into lists and maps, and joining lists into text.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "internal/strconv/unicode.hpp"
#include "internal/strconv/utf8.hpp"
#include "internal/template/funcs/convert.hpp"
#include "internal/template/funcs/library.hpp"
#include "internal/template/funcs/text.hpp"

namespace ostra::tmpl::funcs {

namespace types = value::types;

namespace {

using Args = std::span<const Value>;

// strings.SplitN; n < 0 means no limit, n == 0 gives nothing.
Result<std::vector<std::string>> splitN(std::string_view s, std::string_view sep, int64_t n) {
    std::vector<std::string> out;
    if (n == 0) return out;
    // An empty separator splits into characters. With n = 2, "héy" gives "h" and "éy"; an empty
    // text gives no items.
    if (sep.empty()) {
        size_t count = 0;
        for (std::string_view t = s; !t.empty(); t.remove_prefix(strconv::DecodeRune(t).width))
            ++count;
        // Caps n at the number of characters, which also replaces a negative n with the full
        // count.
        if (n < 0 || static_cast<uint64_t>(n) > count) n = static_cast<int64_t>(count);
        OSTRA_CHECK(checkItems(static_cast<size_t>(n)));
        for (int64_t i = 0; i + 1 < n; ++i) {
            strconv::Rune d = strconv::DecodeRune(s);
            // An undecodable byte becomes the UTF-8 form of U+FFFD. The final piece, added after
            // the loop, is the remaining text unchanged.
            if (d.rune == strconv::kRuneError) {
                out.emplace_back("\xEF\xBF\xBD");
            } else {
                out.emplace_back(s.substr(0, d.width));
            }
            s.remove_prefix(d.width);
        }
        if (n > 0) out.emplace_back(s);
        return out;
    }
    size_t parts = 1;
    // Counts the pieces first, so the limit check and the reservation precede any copying.
    // Stepping by the separator's length keeps matches from overlapping.
    for (size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, at + sep.size())) {
        ++parts;
    }
    if (n > 0 && static_cast<uint64_t>(n) < parts) parts = static_cast<size_t>(n);
    OSTRA_CHECK(checkItems(parts));
    out.reserve(parts);
    size_t pos = 0;
    // At least parts - 1 separators were counted, so find cannot miss here. The last piece takes
    // the rest: "a,b,c" with n = 2 gives "a" and "b,c".
    while (out.size() + 1 < parts) {
        size_t hit = s.find(sep, pos);
        out.emplace_back(s.substr(pos, hit - pos));
        pos = hit + sep.size();
    }
    out.emplace_back(s.substr(pos));
    return out;
}

// Tags the list as SliceString, the type toStrings checks for to return its argument directly.
Value stringList(std::vector<std::string> items) {
    std::vector<Value> values;
    values.reserve(items.size());
    for (auto& s : items) values.push_back(Value::String(std::move(s)));
    return Value::MakeList(std::move(values), types::SliceString);
}

// Keys are "_0", "_1" and so on. The map orders them as text, so "_10" comes before "_2".
Value indexedMap(std::vector<std::string> items) {
    std::map<std::string, Value, std::less<>> entries;
    for (size_t i = 0; i < items.size(); ++i) {
        entries.emplace("_" + std::to_string(i), Value::String(std::move(items[i])));
    }
    return Value::MakeMap(std::move(entries), types::MapStringString);
}

}  // namespace

// The library's list-of-text conversion: list items in text form (nil items dropped);
// any other value becomes a one-item list, nil an empty one.
std::vector<std::string> toStringList(const Value& v) {
    std::vector<std::string> out;
    if (v.IsList()) {
        // A value of list type can yield a null pointer here, which gives an empty result.
        if (const value::List* list = v.AsList()) {
            out.reserve(list->items.size());
            for (const Value& item : list->items) {
                if (!item.IsNil()) out.push_back(toString(item));
            }
        }
        return out;
    }
    if (!v.IsNil()) out.push_back(toString(v));
    return out;
}

void registerSplits(FuncTable& t) {
    const auto* S = types::String;
    const auto* I = types::Int;
    const auto* A = types::Any;
    // The separator comes first and the text last, so the text can be piped in.
    Define(t, "split", {S, S}, [](Args a) -> Result<Value> {
        return indexedMap(OSTRA_TRY(splitN(a[1].AsString(), a[0].AsString(), -1)));
    });
    // A limit of 0 gives an empty map, and a negative one splits without limit.
    Define(t, "splitn", {S, I, S}, [](Args a) -> Result<Value> {
        return indexedMap(OSTRA_TRY(splitN(a[2].AsString(), a[0].AsString(), a[1].AsInt())));
    });
    Define(t, "splitList", {S, S}, [](Args a) -> Result<Value> {
        return stringList(OSTRA_TRY(splitN(a[1].AsString(), a[0].AsString(), -1)));
    });
    Define(t, "toStrings", {A}, [](Args a) -> Result<Value> {
        if (a[0].type() == types::SliceString) return a[0];
        return stringList(toStringList(a[0]));
    });
    Define(t, "join", {S, A}, [](Args a) -> Result<Value> {
        std::string out;
        const std::string& sep = a[0].AsString();
        bool first = true;
        for (const std::string& s : toStringList(a[1])) {
            // A flag is used instead of testing whether out is empty, because an empty first item
            // still needs a separator after it: "" and "a" join to ",a".
            if (!first) out += sep;
            first = false;
            out += s;
            // Checked after each item, so an oversized result stops the loop early.
            OSTRA_CHECK(checkBytes(out.size()));
        }
        return Value::String(std::move(out));
    });
    Define(t, "sortAlpha", {A}, [](Args a) -> Result<Value> {
        // Handled before toStringList, so nil gives a list holding its text form here, not an
        // empty list.
        if (!a[0].IsList()) return stringList({toString(a[0])});
        std::vector<std::string> items = toStringList(a[0]);
        // Compares bytes, so "B" sorts before "a" and "10" before "2". The sort works on a fresh
        // vector and leaves the argument's order alone.
        std::sort(items.begin(), items.end());
        return stringList(std::move(items));
    });
}

}  // namespace ostra::tmpl::funcs
