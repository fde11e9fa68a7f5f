// Random strings and values from the system's cryptographic generator.
#include <openssl/rand.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal/strconv/utf8.hpp"
#include "internal/template/funcs/encoding.hpp"
#include "internal/template/funcs/library.hpp"
#include "internal/template/funcs/random.hpp"

namespace ostra::tmpl::funcs {

void RandomFill(void* buf, size_t n) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        // RAND_bytes takes its length as an int, so large buffers are filled in pieces of at most
        // 1 MiB.
        int chunk = int(std::min<size_t>(n, 1 << 20));
        if (RAND_bytes(p, chunk) != 1) std::abort();  // no entropy source: nothing sound to return
        p += chunk;
        n -= size_t(chunk);
    }
}

uint64_t RandomBelow(uint64_t n) {
    // Rejection sampling keeps every value equally likely.
    uint64_t limit = UINT64_MAX - UINT64_MAX % n;
    while (true) {
        uint64_t v;
        RandomFill(&v, sizeof v);
        // limit is a multiple of n, so each remainder occurs equally often below it. For n = 10 it
        // ends in 610 where UINT64_MAX ends in 615, and a draw from the top few values is thrown
        // away and repeated.
        if (v < limit) return v % n;
    }
}

namespace {

enum class Charset { AlphaNum, Alpha, Numeric, Ascii };

// Characters are drawn from ' '..'z' (printable ' '..'~' for ASCII) and kept when they
// belong to the set, so every member is equally likely.
Result<Value> randString(std::string_view name, int64_t count, Charset set) {
    // Zero and negative counts give an empty string, and the cast in the next test then sees a
    // positive number.
    if (count <= 0) return Value::String("");
    if (uint64_t(count) > kMaxResultBytes) {
        return fail(std::string(name) + ": length " + std::to_string(count) + " is too large");
    }
    std::string out;
    out.reserve(size_t(count));
    while (out.size() < size_t(count)) {
        char c;
        if (set == Charset::Ascii) {
            // Codes 32 to 126, the 95 printable ASCII characters, so no draw is wasted.
            c = char(32 + RandomBelow(95));
        } else {
            // 91 characters from the space to 'z'. For digits about one draw in nine is kept.
            c = char(' ' + RandomBelow('z' + 1 - ' '));
            bool digit = c >= '0' && c <= '9';
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            bool keep = set == Charset::AlphaNum ? digit || letter
                        : set == Charset::Alpha  ? letter
                                                 : digit;
            // A rejected character adds nothing and the loop draws again, so the result still has
            // exactly count characters.
            if (!keep) continue;
        }
        out += c;
    }
    return Value::String(std::move(out));
}

// Go's []rune(s): invalid UTF-8 bytes become U+FFFD.
std::vector<char32_t> decodeRunes(std::string_view s) {
    // shuffle permutes these code points instead of bytes, which keeps multi-byte characters
    // whole.
    std::vector<char32_t> out;
    while (!s.empty()) {
        strconv::Rune r = strconv::DecodeRune(s);
        out.push_back(r.rune);
        s.remove_prefix(r.width);
    }
    return out;
}

}  // namespace

void registerRandom(FuncTable& table) {
    using value::types::Int;
    using value::types::String;
    struct Named {
        const char* name;
        Charset set;
    };
    for (Named n : {Named{"randAlphaNum", Charset::AlphaNum}, Named{"randAlpha", Charset::Alpha},
                    Named{"randNumeric", Charset::Numeric}, Named{"randAscii", Charset::Ascii}}) {
        // The name and set are copied into the lambda, which is called after this loop has ended.
        std::string name = n.name;
        Charset set = n.set;
        Define(table, name, {Int}, [name, set](std::span<const Value> a) {
            return randString(name, a[0].AsInt(), set);
        });
    }
    Define(table, "randBytes", {Int}, {.returnsError = true},
           [](std::span<const Value> a) -> Result<Value> {
               int64_t n = a[0].AsInt();
               if (n < 0) return fail("runtime error: makeslice: len out of range");
               // Base64 turns 3 bytes into 4 characters, so the bound on raw bytes is three
               // quarters of the limit on the result.
               if (uint64_t(n) > kMaxResultBytes / 4 * 3) {
                   return fail("randBytes: count " + std::to_string(n) + " is too large");
               }
               std::string buf(size_t(n), '\0');
               RandomFill(buf.data(), buf.size());
               return Value::String(Base64Encode(buf));
           });
    Define(table, "randInt", {Int, Int}, [](std::span<const Value> a) -> Result<Value> {
        // Go's int arithmetic wraps.
        int64_t lo = a[0].AsInt();
        // The upper bound is excluded: 5 and 8 give a span of 3 and results 5, 6 or 7.
        int64_t span = int64_t(uint64_t(a[1].AsInt()) - uint64_t(lo));
        // Rejects an upper bound at or below the lower one, and also a range too wide for an
        // int64_t, whose difference wraps to a negative number.
        if (span <= 0) return fail("invalid argument to Intn");
        return Value::Int(int64_t(uint64_t(lo) + RandomBelow(uint64_t(span))));
    });
    Define(table, "shuffle", {String}, [](std::span<const Value> a) -> Result<Value> {
        const std::string& s = a[0].AsString();
        // With no runes, size() - 1 below would wrap to a huge index.
        if (s.empty()) return Value::String("");
        auto runes = decodeRunes(s);
        // Fisher-Yates from the back: position i swaps with one of 0 to i, itself included, which
        // makes all orderings equally likely.
        for (size_t i = runes.size() - 1; i > 0; --i) {
            std::swap(runes[i], runes[RandomBelow(i + 1)]);
        }
        std::string out;
        // A starting size only: an invalid byte grows to the three bytes of U+FFFD, so the result
        // can be longer than s.
        out.reserve(s.size());
        for (char32_t r : runes) strconv::AppendRune(out, r);
        return Value::String(std::move(out));
    });
}

}  // namespace ostra::tmpl::funcs
