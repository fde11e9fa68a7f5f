// Mapping key order of the Go YAML writer: numbers and bools by value, then by kind; text
// with letters by code point and runs of digits by numeric value.

#include "internal/yaml/keyorder.hpp"
#include "internal/yaml/yaml.hpp"

#include <algorithm>

#include "internal/strconv/unicode.hpp"

namespace ostra::yaml::detail {
namespace {

bool keyFloat(const value::Value& v, double& f) {
    if (v.IsBool()) {
        f = v.AsBool() ? 1 : 0;
        return true;
    }
    if (v.IsFloat()) {
        f = v.AsFloat();
        return true;
    }
    if (v.IsInteger()) {
        f = v.type()->IsSigned() ? double(v.AsInt()) : double(v.AsUint());
        return true;
    }
    return false;
}

bool numLess(const value::Value& a, const value::Value& b) {
    if (a.IsBool()) return !a.AsBool() && b.AsBool();
    if (a.IsFloat()) return a.AsFloat() < b.AsFloat();
    if (a.type()->IsSigned()) return a.AsInt() < b.AsInt();
    return a.AsUint() < b.AsUint();
}

// reflect.Kind of a map key as the Go sorter sees it; the nil interface stays Interface.
int kindOf(const value::Value& v) {
    return v.IsNil() ? static_cast<int>(value::GoKind::Interface) : static_cast<int>(v.kind());
}

}  // namespace

std::u32string Runes(std::string_view s) {
    // Go's []rune conversion: each invalid byte becomes U+FFFD.
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0, n = s.size();
    auto cont = [&](size_t k) {
        return k < n && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
    };
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += c;
            ++i;
            continue;
        }
        char32_t r = 0xFFFD;
        size_t w = 1;
        if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
            r = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
            w = 2;
        } else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
            unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
            bool ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
            if (ok) {
                r = ((c & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
                w = 3;
            }
        } else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
            bool ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
            if (ok) {
                r = ((c & 0x07u) << 18) | ((c1 & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) |
                    (s[i + 3] & 0x3Fu);
                w = 4;
            }
        }
        out += r;
        i += w;
    }
    return out;
}

namespace {

// Go's unicode.IsDigit and IsLetter, ASCII answered inline: keys are mostly ASCII.
bool isDigit(char32_t c) { return c < 0x80 ? c >= '0' && c <= '9' : strconv::IsDigit(c); }
bool isLetter(char32_t c) {
    return c < 0x80 ? (c | 0x20) >= 'a' && (c | 0x20) <= 'z' : strconv::IsLetter(c);
}

char32_t at(std::string_view s, size_t i) { return static_cast<unsigned char>(s[i]); }
char32_t at(const std::u32string& s, size_t i) { return s[i]; }

// On code points, or on the bytes of ASCII text, which are its code points. Everything is
// decided at the first position where the two differ.
template <class Text>
bool textLess(const Text& ar, const Text& br) {
    size_t n = std::min(ar.size(), br.size());
    size_t i = static_cast<size_t>(std::mismatch(ar.begin(), ar.begin() + n, br.begin()).first -
                                   ar.begin());
    if (i == n) return ar.size() < br.size();
    bool digits = i > 0 && isDigit(at(ar, i - 1));
    char32_t a = at(ar, i), b = at(br, i);
    bool al = isLetter(a);
    bool bl = isLetter(b);
    if (al && bl) return a < b;
    if (al || bl) return digits ? al : bl;
    // Go does this arithmetic in int64 and lets it wrap.
    uint64_t an = 0, bn = 0;
    if (a == '0' || b == '0') {
        for (size_t j = i; j-- > 0 && isDigit(at(ar, j));) {
            if (at(ar, j) != '0') {
                an = 1;
                bn = 1;
                break;
            }
        }
    }
    size_t ai = i, bi = i;
    for (; ai < ar.size() && isDigit(at(ar, ai)); ++ai)
        an = an * 10 + uint64_t(int64_t(at(ar, ai)) - '0');
    for (; bi < br.size() && isDigit(at(br, bi)); ++bi)
        bn = bn * 10 + uint64_t(int64_t(at(br, bi)) - '0');
    if (an != bn) return int64_t(an) < int64_t(bn);
    if (ai != bi) return ai < bi;
    return a < b;
}

}  // namespace

bool TextLess(const std::u32string& ar, const std::u32string& br) { return textLess(ar, br); }

bool KeyLess(const SortKey& a, const SortKey& b) {
    double af = 0, bf = 0;
    bool aok = keyFloat(*a.v, af), bok = keyFloat(*b.v, bf);
    int ak = kindOf(*a.v), bk = kindOf(*b.v);
    if (aok && bok) {
        if (af != bf) return af < bf;
        if (ak != bk) return ak < bk;
        return numLess(*a.v, *b.v);
    }
    if (!a.v->IsString() || !b.v->IsString()) return ak < bk;
    return TextLess(a.runes, b.runes);
}

}  // namespace ostra::yaml::detail

namespace ostra::yaml {

std::vector<const MapEntry*> KeyOrder(const value::Map& m) {
    std::vector<const MapEntry*> out;
    out.reserve(m.entries.size());
    bool ascii = true;
    for (const auto& e : m.entries) {
        out.push_back(&e);
        for (char c : e.first) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii) {
        auto less = [](const MapEntry* a, const MapEntry* b) {
            return detail::textLess(std::string_view(a->first), std::string_view(b->first));
        };
        // A mapping comes in byte order, which for most keys is the natural order already.
        if (!std::is_sorted(out.begin(), out.end(), less))
            std::stable_sort(out.begin(), out.end(), less);
        return out;
    }
    std::vector<std::pair<std::u32string, const MapEntry*>> keys;
    keys.reserve(out.size());
    for (const MapEntry* e : out) keys.emplace_back(detail::Runes(e->first), e);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return detail::TextLess(a.first, b.first);
    });
    for (size_t i = 0; i < keys.size(); ++i) out[i] = keys[i].second;
    return out;
}

}  // namespace ostra::yaml
