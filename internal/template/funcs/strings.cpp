// Text functions: trimming, case, quoting, padding, replacing.
#include <string>
#include <string_view>

#include "internal/strconv/unicode.hpp"
#include "internal/strconv/utf8.hpp"
#include "internal/template/funcs/convert.hpp"
#include "internal/template/funcs/library.hpp"
#include "internal/template/funcs/text.hpp"

namespace ostra::tmpl::funcs {

namespace types = value::types;

namespace {

using Args = std::span<const Value>;

Value str(std::string s) { return Value::String(std::move(s)); }

// strings.Repeat, with Go's errors and our size limit.
Result<std::string> repeat(std::string_view s, int64_t count) {
    if (count < 0) return fail("strings: negative Repeat count");
    // Leaving here also keeps the division in the next check away from a zero s.size().
    if (count == 0 || s.empty()) return std::string();
    // Dividing rather than multiplying keeps the test itself from overflowing. Past it, size times
    // count fits in 63 bits, so the products below are exact.
    if (static_cast<uint64_t>(count) > UINT64_MAX / 2 / s.size()) {
        return fail("strings: Repeat count causes overflow");
    }
    // The limit is checked before reserve, so a huge count fails without first claiming the
    // memory.
    OSTRA_CHECK(checkBytes(s.size() * static_cast<size_t>(count)));
    std::string out;
    out.reserve(s.size() * static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i) out += s;
    return out;
}

// strings.Replace(s, old, new, -1); an empty old inserts before every rune and at the end.
Result<std::string> replaceAll(std::string_view s, std::string_view from, std::string_view to) {
    if (from == to) return std::string(s);
    std::string out;
    if (from.empty()) {
        size_t runes = 0;
        // The runes are counted first so that the exact size can be checked before building: "ab"
        // with to = "-" has 2 runes and gives "-a-b-", which is 2 + 3 * 1 = 5 bytes.
        for (std::string_view t = s; !t.empty(); t.remove_prefix(strconv::DecodeRune(t).width))
            ++runes;
        OSTRA_CHECK(checkBytes(s.size() + (runes + 1) * to.size()));
        out.reserve(s.size() + (runes + 1) * to.size());
        out += to;
        while (!s.empty()) {
            size_t n = strconv::DecodeRune(s).width;
            out += s.substr(0, n);
            out += to;
            s.remove_prefix(n);
        }
        return out;
    }
    size_t pos = 0;
    while (true) {
        size_t hit = s.find(from, pos);
        if (hit == std::string_view::npos) break;
        out += s.substr(pos, hit - pos);
        out += to;
        OSTRA_CHECK(checkBytes(out.size()));
        // Going on behind the match keeps matches from overlapping: replacing "aa" by "b" in "aaa"
        // gives "ba".
        pos = hit + from.size();
    }
    out += s.substr(pos);
    return out;
}

// strings.Trim with a cutset of runes.
std::string_view trimCutset(std::string_view s, std::string_view cutset) {
    // The result is a narrowed view of s and lives only as long as its bytes, so trimAll copies it
    // into a new string.
    if (s.empty() || cutset.empty()) return s;
    auto inSet = [&](char32_t r) {
        for (std::string_view c = cutset; !c.empty();) {
            strconv::Rune d = strconv::DecodeRune(c);
            if (d.rune == r) return true;
            c.remove_prefix(d.width);
        }
        return false;
    };
    while (!s.empty()) {
        strconv::Rune d = strconv::DecodeRune(s);
        if (!inSet(d.rune)) break;
        s.remove_prefix(d.width);
    }
    while (!s.empty()) {
        strconv::Rune d = strconv::DecodeLastRune(s);
        if (!inSet(d.rune)) break;
        s.remove_suffix(d.width);
    }
    return s;
}

// Formats three shapes: withLength gives "[:9] with length 5"; hi == INT64_MIN marks an absent
// upper bound and gives "[:-1]" for lo = -1; the rest give "[3:2]".
std::string boundsError(int64_t lo, int64_t hi, bool withLength, size_t length) {
    std::string msg = "runtime error: slice bounds out of range [";
    if (withLength) {
        msg += ":" + std::to_string(hi) + "] with length " + std::to_string(length);
    } else if (lo < 0 && hi == INT64_MIN) {
        msg += ":" + std::to_string(lo) + "]";
    } else {
        msg += std::to_string(lo) + ":" + std::to_string(hi) + "]";
    }
    return msg;
}

// The library's substr: s[:end] when start < 0, s[start:] when end is out of range.
Result<std::string> substring(int64_t start, int64_t end, const std::string& s) {
    int64_t len = static_cast<int64_t>(s.size());
    // With a negative start, end has to lie within 0..len: start = -1 and end = 3 on "hello" give
    // "hel". Offsets count bytes, not runes.
    if (start < 0) {
        if (end < 0) return fail(boundsError(end, INT64_MIN, false, 0));
        if (end > len) return fail(boundsError(0, end, true, s.size()));
        return s.substr(0, static_cast<size_t>(end));
    }
    // An end outside 0..len means the rest of s: start = 2 and end = -1 on "hello" give "llo". A
    // start beyond len is refused first, because std::string::substr would throw; start == len
    // gives an empty string.
    if (end < 0 || end > len) {
        if (start > len) return fail(boundsError(start, len, false, 0));
        return s.substr(static_cast<size_t>(start));
    }
    if (start > end) return fail(boundsError(start, end, false, 0));
    return s.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

// Keeps the first c bytes, or the last -c when c is negative: on "hello", 3 gives "hel" and -2
// gives substr(5 - 2), "lo". A c that reaches past either end returns s whole.
std::string trunc(int64_t c, const std::string& s) {
    int64_t len = static_cast<int64_t>(s.size());
    if (c < 0 && len + c > 0) return s.substr(static_cast<size_t>(len + c));
    if (c >= 0 && len > c) return s.substr(0, static_cast<size_t>(c));
    return s;
}

// Writes the pad before the first line and lets replaceAll add it after each newline, so "a\nb"
// with 2 spaces gives "  a\n  b". Empty lines get the pad too, and a negative count fails in
// repeat.
Result<std::string> indent(int64_t spaces, std::string_view v) {
    std::string pad = OSTRA_TRY(repeat(" ", spaces));
    std::string out = pad;
    // pad changes its role here: "\n" + pad is built from the spaces before swap stores the padded
    // text in it.
    OSTRA_TRY(replaceAll(v, "\n", "\n" + pad)).swap(pad);
    out += pad;
    OSTRA_CHECK(checkBytes(out.size()));
    return out;
}

}  // namespace

// Binds each template name to a lambda over the helpers above or those in text. Where a function
// takes a text plus settings, the text is the last template argument, while some helpers want it
// first, so the lambdas reorder: replace hands a[2], a[0], a[1] to replaceAll. The indexes used in
// a lambda must match the type list given to Define.
void registerStrings(FuncTable& t) {
    const auto* S = types::String;
    const auto* I = types::Int;
    const auto* A = types::Any;

    Define(t, "hello", {}, [](Args) -> Result<Value> { return str("Hello!"); });
    Define(t, "trim", {S}, [](Args a) -> Result<Value> {
        return str(std::string(text::trimSpace(a[0].AsString())));
    });
    Define(t, "upper", {S},
           [](Args a) -> Result<Value> { return str(text::upper(a[0].AsString())); });
    Define(t, "lower", {S},
           [](Args a) -> Result<Value> { return str(text::lower(a[0].AsString())); });
    Define(t, "title", {S},
           [](Args a) -> Result<Value> { return str(text::title(a[0].AsString())); });
    Define(t, "substr", {I, I, S}, [](Args a) -> Result<Value> {
        return str(OSTRA_TRY(substring(a[0].AsInt(), a[1].AsInt(), a[2].AsString())));
    });
    Define(t, "repeat", {I, S}, [](Args a) -> Result<Value> {
        return str(OSTRA_TRY(repeat(a[1].AsString(), a[0].AsInt())));
    });
    for (const char* name : {"trimall", "trimAll"}) {
        Define(t, name, {S, S}, [](Args a) -> Result<Value> {
            return str(std::string(trimCutset(a[1].AsString(), a[0].AsString())));
        });
    }
    Define(t, "trimSuffix", {S, S}, [](Args a) -> Result<Value> {
        std::string_view s = a[1].AsString();
        // remove_suffix needs a count no larger than the view, which the ends_with test ensures.
        // At most one copy goes: "a.go.go" without ".go" is "a.go".
        if (s.ends_with(a[0].AsString())) s.remove_suffix(a[0].AsString().size());
        return str(std::string(s));
    });
    Define(t, "trimPrefix", {S, S}, [](Args a) -> Result<Value> {
        std::string_view s = a[1].AsString();
        if (s.starts_with(a[0].AsString())) s.remove_prefix(a[0].AsString().size());
        return str(std::string(s));
    });
    Define(t, "trunc", {I, S},
           [](Args a) -> Result<Value> { return str(trunc(a[0].AsInt(), a[1].AsString())); });
    Define(t, "contains", {S, S}, [](Args a) -> Result<Value> {
        return Value::Bool(a[1].AsString().find(a[0].AsString()) != std::string::npos);
    });
    Define(t, "hasPrefix", {S, S}, [](Args a) -> Result<Value> {
        return Value::Bool(a[1].AsString().starts_with(a[0].AsString()));
    });
    Define(t, "hasSuffix", {S, S}, [](Args a) -> Result<Value> {
        return Value::Bool(a[1].AsString().ends_with(a[0].AsString()));
    });
    Define(t, "quote", {A}, {.variadic = true}, [](Args a) -> Result<Value> {
        std::string out;
        for (const Value& v : a) {
            if (v.IsNil()) continue;
            if (!out.empty()) out += ' ';
            out += Quote(toString(v));
            OSTRA_CHECK(checkBytes(out.size()));
        }
        return str(std::move(out));
    });
    Define(t, "squote", {A}, {.variadic = true}, [](Args a) -> Result<Value> {
        std::string out;
        for (const Value& v : a) {
            if (v.IsNil()) continue;
            // Each value written so far has added its quote marks, so a non-empty out means a
            // separator is due.
            if (!out.empty()) out += ' ';
            out += '\'';
            value::AppendDefault(out, v);
            out += '\'';
            OSTRA_CHECK(checkBytes(out.size()));
        }
        return str(std::move(out));
    });
    Define(t, "cat", {A}, {.variadic = true}, [](Args a) -> Result<Value> {
        std::string out;
        // A flag is needed here, since a first value that adds no text would leave out empty and
        // lose the separator after it.
        bool first = true;
        for (const Value& v : a) {
            if (v.IsNil()) continue;
            if (!first) out += ' ';
            first = false;
            value::AppendDefault(out, v);
            OSTRA_CHECK(checkBytes(out.size()));
        }
        return str(std::move(out));
    });
    Define(t, "indent", {I, S}, [](Args a) -> Result<Value> {
        return str(OSTRA_TRY(indent(a[0].AsInt(), a[1].AsString())));
    });
    Define(t, "nindent", {I, S}, [](Args a) -> Result<Value> {
        return str("\n" + OSTRA_TRY(indent(a[0].AsInt(), a[1].AsString())));
    });
    Define(t, "replace", {S, S, S}, [](Args a) -> Result<Value> {
        return str(OSTRA_TRY(replaceAll(a[2].AsString(), a[0].AsString(), a[1].AsString())));
    });
    // Exactly 1 picks the first text; 0 and negative counts pick the second.
    Define(t, "plural", {S, S, I},
           [](Args a) -> Result<Value> { return a[2].AsInt() == 1 ? a[0] : a[1]; });
    Define(t, "toString", {A}, [](Args a) -> Result<Value> {
        std::string s = toString(a[0]);
        OSTRA_CHECK(checkBytes(s.size()));
        return str(std::move(s));
    });
}

}  // namespace ostra::tmpl::funcs
