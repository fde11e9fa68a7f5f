// b64enc, b64dec, b32enc, b32dec: standard padded alphabets. Decoding errors are returned
// as the result text, as the function library does, in the decoder's own words.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/template/funcs/encoding.hpp"
#include "internal/template/funcs/library.hpp"

namespace ostra::tmpl::funcs {

namespace {

constexpr std::string_view kB32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// 0xff marks a byte outside the alphabet; it cannot clash with a real digit value here, since
// those stay below 32.
std::array<uint8_t, 256> decodeMap(std::string_view alphabet) {
    std::array<uint8_t, 256> map{};
    map.fill(0xff);
    for (size_t i = 0; i < alphabet.size(); ++i)
        map[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
    return map;
}

std::string corrupt(std::string_view kind, size_t at) {
    return "illegal " + std::string(kind) + " data at input byte " + std::to_string(at);
}

}  // namespace

std::string Base32Encode(std::string_view in) {
    std::string out;
    out.reserve((in.size() + 4) / 5 * 8);
    for (size_t i = 0; i < in.size(); i += 5) {
        size_t n = std::min<size_t>(5, in.size() - i);
        uint64_t v = 0;
        for (size_t k = 0; k < 5; ++k) v = v << 8 | (k < n ? uint8_t(in[i + k]) : 0);
        // Characters that carry data for n bytes, 8n / 5 rounded up: one byte is 8 bits and needs
        // 2. "f" is 0x66, whose bits 01100 and 110 (filled to 11000) give 12 and 24, so "MY" and
        // six "=".
        static constexpr int chars[] = {0, 2, 4, 5, 7, 8};
        int used = chars[n];
        for (int k = 0; k < 8; ++k) out += k < used ? kB32[(v >> (35 - 5 * k)) & 31] : '=';
    }
    return out;
}

Result<std::string> Base32Decode(std::string_view input) {
    static const auto map = decodeMap(kB32);
    std::string src;
    src.reserve(input.size());
    for (char c : input) {
        // Dropped before decoding, so the byte offsets in the errors do not count line breaks.
        if (c != '\r' && c != '\n') src += c;
    }
    const size_t olen = src.size();
    std::string out;
    size_t pos = 0;
    bool end = false;
    while (pos < olen && !end) {
        uint8_t dbuf[8] = {};
        int dlen = 8;
        for (int j = 0; j < 8;) {
            // The text ended inside a group; with pos at the end, this reports the offset at which
            // that group began.
            if (pos == olen) return fail(corrupt("base32", olen - (olen - pos) - j));
            char in = src[pos++];
            size_t left = olen - pos;
            // An "=" before the third place or farther from the end falls through to the map,
            // where it is no digit, and fails there.
            if (in == '=' && j >= 2 && left < 8) {
                // A full group needs 7 - j more bytes: "MY==" has j = 2 and left = 1, so it is too
                // short and fails at offset 4.
                if (left + j < 7) return fail(corrupt("base32", olen));
                for (int k = 0; k < 7 - j; ++k) {
                    if (left > size_t(k) && src[pos + k] != '=')
                        return fail(corrupt("base32", olen - left + k - 1));
                }
                dlen = j;
                end = true;
                // Whole bytes encode to 2, 4, 5, 7 or 8 data characters, so other counts cannot be
                // a valid group.
                if (dlen == 1 || dlen == 3 || dlen == 6)
                    return fail(corrupt("base32", olen - left - 1));
                break;
            }
            dbuf[j] = map[uint8_t(in)];
            if (dbuf[j] == 0xff) return fail(corrupt("base32", olen - left - 1));
            ++j;
        }
        char o[5] = {
            char(dbuf[0] << 3 | dbuf[1] >> 2), char(dbuf[1] << 6 | dbuf[2] << 1 | dbuf[3] >> 4),
            char(dbuf[3] << 4 | dbuf[4] >> 1), char(dbuf[4] << 7 | dbuf[5] << 2 | dbuf[6] >> 3),
            char(dbuf[6] << 5 | dbuf[7])};
        // Whole bytes in dlen characters, 5 · dlen / 8 rounded down: 7 characters are 35 bits and
        // hold 4 bytes.
        static constexpr int bytes[] = {0, 0, 1, 0, 2, 3, 0, 4, 5};
        out.append(o, bytes[dlen]);
    }
    return out;
}

void registerEncoding(FuncTable& table) {
    using value::types::String;
    auto str = [](std::string s) -> Result<Value> { return Value::String(std::move(s)); };
    Define(table, "b64enc", {String},
           [=](std::span<const Value> a) { return str(Base64Encode(a[0].AsString())); });
    Define(table, "b64dec", {String}, [=](std::span<const Value> a) {
        auto r = Base64Decode(a[0].AsString());
        return str(r ? *r : r.error().message());
    });
    Define(table, "b32enc", {String},
           [=](std::span<const Value> a) { return str(Base32Encode(a[0].AsString())); });
    Define(table, "b32dec", {String}, [=](std::span<const Value> a) {
        auto r = Base32Decode(a[0].AsString());
        return str(r ? *r : r.error().message());
    });
}

}  // namespace ostra::tmpl::funcs
