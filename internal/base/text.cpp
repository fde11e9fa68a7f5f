#include "internal/base/text.hpp"

#include <utility>

namespace ostra::base {
namespace {

unsigned char at(std::string_view s, size_t i) {
    return i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
}

// A C1 control (U+0080..U+009F) starting at i, in its two-byte UTF-8 form. A lead byte is
// never a continuation byte, so wherever it stands a UTF-8 decoder starts a character there.
bool c1At(std::string_view s, size_t i) {
    return at(s, i) == 0xc2 && at(s, i + 1) >= 0x80 && at(s, i + 1) <= 0x9f;
}

// The length of a white-space character beyond ASCII starting at i, else 0: U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
size_t wideSpaceAt(std::string_view s, size_t i) {
    unsigned char a = at(s, i), b = at(s, i + 1), c = at(s, i + 2);
    if (a == 0xc2 && (b == 0x85 || b == 0xa0)) return 2;
    if (a == 0xe1 && b == 0x9a && c == 0x80) return 3;
    if (a == 0xe2 && b == 0x80 && ((c >= 0x80 && c <= 0x8a) || c == 0xa8 || c == 0xa9 || c == 0xaf))
        return 3;
    if (a == 0xe2 && b == 0x81 && c == 0x9f) return 3;
    if (a == 0xe3 && b == 0x80 && c == 0x80) return 3;
    return 0;
}

}  // namespace

std::string ReplaceControls(std::string_view text, Layout layout) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        bool kept = layout == Layout::Keep && (c == '\n' || c == '\r' || c == '\t');
        if ((c < 0x20 && !kept) || c == 0x7f) {
            out += '?';
        } else if (c1At(text, i)) {
            out += '?';
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string SizeText(uint64_t n) {
    for (auto [shift, unit] : {std::pair{30, " GiB"}, {20, " MiB"}, {10, " KiB"}}) {
        uint64_t size = uint64_t{1} << shift;
        if (n >= size && n % size == 0) return std::to_string(n >> shift) + unit;
    }
    return std::to_string(n) + " bytes";
}

bool SteersPathOrAddress(std::string_view v) {
    if (v == "." || v == "..") return true;
    for (size_t i = 0; i < v.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(v[i]);
        if (c == '/' || c == '\\' || c == '?' || c == '#' || c <= 0x20 || c == 0x7f) return true;
        if (c1At(v, i) || wideSpaceAt(v, i) > 0) return true;
    }
    return false;
}

}  // namespace ostra::base
