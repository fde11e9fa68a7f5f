/*
 * Splits text into words in one pass, decoding UTF-8 where needed and asking IsSpace about the
 * code point. The results are views into the caller's text, which must outlive them.
 */
#include "internal/strconv/fields.hpp"

#include "internal/strconv/unicode.hpp"
#include "internal/strconv/utf8.hpp"

namespace ostra::strconv {

std::vector<std::string_view> Fields(std::string_view s) {
    std::vector<std::string_view> words;
    // npos means no word is open, so leading and repeated spaces add nothing.
    size_t start = std::string_view::npos;
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        // ASCII, nearly all of what programs print, needs no decoding.
        Rune r = c < 0x80 ? Rune{c, 1} : DecodeRune(s.substr(i));
        bool space = IsSpace(r.rune);
        if (space && start != std::string_view::npos) {
            words.push_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = i;
        }
        i += r.width;
    }
    if (start != std::string_view::npos) words.push_back(s.substr(start));
    return words;
}

}  // namespace ostra::strconv
