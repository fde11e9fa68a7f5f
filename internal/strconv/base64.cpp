/*
 * Converts bytes to padded base64 text and back. The encoder packs three bytes into 24 bits and
 * cuts them into four 6-bit table indexes; the decoder reverses this through a 256-entry map built
 * on first use. Decoding stops at the first fault and returns an error with a byte offset instead
 * of partial output.
 */
#include "internal/strconv/base64.hpp"

#include <array>
#include <cstdint>

namespace ostra::strconv {

std::string Base64Encode(std::string_view in) {
    static constexpr char table[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups: 4 input bytes reserve 8 characters.
    out.reserve((in.size() + 2) / 3 * 4);
    auto byte = [&](size_t i) { return uint32_t{static_cast<unsigned char>(in[i])}; };
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += table[v & 63];
    }
    // One leftover byte gives two characters and two pads, two give three and one pad. M (0x4D)
    // has indexes 19 and 16 and becomes TQ==.
    if (size_t rest = in.size() - i) {
        uint32_t v = byte(i) << 16;
        if (rest == 2) v |= byte(i + 1) << 8;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += rest == 2 ? table[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

namespace {

std::string corrupt(size_t at) { return "illegal base64 data at input byte " + std::to_string(at); }

std::array<uint8_t, 256> decodeMap() {
    std::array<uint8_t, 256> map{};
    // Indexes stop at 63, so 0xff can mark the bytes outside the alphabet, the pad and line breaks
    // among them.
    map.fill(0xff);
    std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (size_t i = 0; i < alphabet.size(); ++i)
        map[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
    return map;
}

}  // namespace

// Decodes quantum by quantum as the standard decoder does, so the reported offset of a
// bad byte is the same.
Result<std::string> Base64Decode(std::string_view src) {
    static const auto map = decodeMap();
    std::string out;
    size_t si = 0;
    auto isNl = [](char c) { return c == '\n' || c == '\r'; };
    while (true) {
        uint8_t dbuf[4] = {0, 0, 0, 0};
        int dlen = 4;
        bool done = false;
        std::string err;
        for (int j = 0; j < 4; ++j) {
            if (si == src.size()) {
                // Input may end between groups; an end inside one is an error.
                if (j == 0) return out;
                return fail(corrupt(si - j));
            }
            char in = src[si++];
            uint8_t v = map[uint8_t(in)];
            if (v != 0xff) {
                dbuf[j] = v;
                continue;
            }
            if (isNl(in)) {
                // Cancels the loop's increment, so a line break fills no slot.
                --j;
                continue;
            }
            if (in != '=') return fail(corrupt(si - 1));
            // Two characters are the fewest that carry a whole byte, so padding cannot come
            // sooner.
            if (j < 2) return fail(corrupt(si - 1));
            if (j == 2) {
                while (si < src.size() && isNl(src[si])) ++si;
                if (si == src.size()) return fail(corrupt(src.size()));
                if (src[si] != '=') return fail(corrupt(si - 1));
                ++si;
            }
            while (si < src.size() && isNl(src[si])) ++si;
            if (si < src.size()) err = corrupt(si);
            // j counts the characters before the pad: 2 yields one byte, 3 yields two.
            dlen = j;
            done = true;
            break;
        }
        uint32_t val =
            uint32_t(dbuf[0]) << 18 | uint32_t(dbuf[1]) << 12 | uint32_t(dbuf[2]) << 6 | dbuf[3];
        if (!err.empty()) return fail(err);
        out += char(val >> 16);
        if (dlen >= 3) out += char(val >> 8);
        if (dlen == 4) out += char(val);
        if (done) return out;
    }
}

}  // namespace ostra::strconv
