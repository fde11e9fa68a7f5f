/*
 * Overwrites control bytes one for one, so the length holds; bytes from 0x80 up pass, keeping
 * UTF-8 intact.
 */
#include "internal/strconv/printable.hpp"

namespace ostra::strconv {

void ReplaceControlCharacters(std::string& text, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7f) text[i] = '?';
    }
}

}  // namespace ostra::strconv
