/*
 * Turns bytes into Bech32 text and back. Encoding regroups the 8-bit bytes into 5-bit words, adds
 * a six-word checksum over prefix and words, and writes each word as one character of a 32-letter
 * table. Decoding goes the other way and tests the checksum before it drops it and regroups the
 * words. Both directions share one checksum function and one bit regrouper, so a change to either
 * alters what is written and what is accepted.
 */
#include "internal/secrets/bech32.hpp"

#include <cstdint>
#include <vector>

namespace ostra::secrets::detail {
namespace {

constexpr char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// Keeps a 30-bit remainder: each step shifts in one 5-bit value and folds the five bits pushed out
// at the top back in through kGen. Values must be below 32.
uint32_t polymod(const std::vector<uint8_t>& values) {
    static const uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    uint32_t chk = 1;
    for (uint8_t v : values) {
        uint32_t top = chk >> 25;
        chk = (chk & 0x1ffffff) << 5 ^ v;
        for (int i = 0; i < 5; ++i)
            if ((top >> i) & 1) chk ^= kGen[i];
    }
    return chk;
}

// The high bits of all characters come first, then a zero, then the low five bits: "age" becomes 3
// 3 3 0 1 7 5.
std::vector<uint8_t> hrpExpand(std::string_view hrp) {
    std::vector<uint8_t> out;
    for (char c : hrp) out.push_back(static_cast<uint8_t>(c) >> 5);
    out.push_back(0);
    for (char c : hrp) out.push_back(static_cast<uint8_t>(c) & 31);
    return out;
}

// Regroups bits; pad adds a last partial group, !pad refuses leftover set bits.
bool convertBits(const std::vector<uint8_t>& in, int from, int to, bool pad,
                 std::vector<uint8_t>& out) {
    uint32_t acc = 0;
    int bits = 0;
    const uint32_t maxv = (1u << to) - 1;
    for (uint8_t v : in) {
        if (v >> from) return false;
        acc = acc << from | v;
        bits += from;
        while (bits >= to) {
            bits -= to;
            out.push_back(static_cast<uint8_t>((acc >> bits) & maxv));
        }
    }
    if (pad) {
        // 0xFF from 8 to 5 bits gives 31, then the three bits left, shifted up by 2, give 28.
        if (bits > 0) out.push_back(static_cast<uint8_t>((acc << (to - bits)) & maxv));
    } else if (bits >= from || ((acc << (to - bits)) & maxv) != 0) {
        return false;
    }
    return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string Bech32Encode(std::string_view hrp, std::string_view data, bool upper) {
    std::vector<uint8_t> in(data.begin(), data.end()), words;
    convertBits(in, 8, 5, true, words);
    std::vector<uint8_t> values = hrpExpand(hrp);
    values.insert(values.end(), words.begin(), words.end());
    // Six zero words hold the checksum's place; the xor with 1 makes the finished text leave the
    // remainder 1 that decoding tests.
    values.insert(values.end(), 6, 0);
    uint32_t mod = polymod(values) ^ 1;
    std::string out(hrp);
    out += '1';
    for (uint8_t w : words) out += kCharset[w];
    for (int i = 0; i < 6; ++i) out += kCharset[(mod >> (5 * (5 - i))) & 31];
    if (upper)
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

Result<Bech32> Bech32Decode(std::string_view text) {
    bool hasLower = false, hasUpper = false;
    for (char c : text) {
        if (c < 33 || c > 126) return fail("invalid character in key");
        hasLower |= c >= 'a' && c <= 'z';
        hasUpper |= c >= 'A' && c <= 'Z';
    }
    if (hasLower && hasUpper) return fail("mixed case in key");
    size_t sep = text.rfind('1');
    // The last 1 is the separator, as kCharset has none; the length test guarantees the six
    // checksum words removed below.
    if (sep == std::string_view::npos || sep < 1 || sep + 7 > text.size())
        return fail("malformed key");
    Bech32 out;
    for (char c : text.substr(0, sep)) out.hrp += lower(c);
    std::vector<uint8_t> words;
    for (char c : text.substr(sep + 1)) {
        const char* p = nullptr;
        for (const char* q = kCharset; *q; ++q)
            if (*q == lower(c)) p = q;
        if (!p) return fail("invalid character in key");
        words.push_back(static_cast<uint8_t>(p - kCharset));
    }
    std::vector<uint8_t> values = hrpExpand(out.hrp);
    values.insert(values.end(), words.begin(), words.end());
    if (polymod(values) != 1) return fail("invalid key checksum");
    words.resize(words.size() - 6);
    std::vector<uint8_t> bytes;
    if (!convertBits(words, 5, 8, false, bytes)) return fail("malformed key");
    out.data.assign(bytes.begin(), bytes.end());
    return out;
}

}  // namespace ostra::secrets::detail
