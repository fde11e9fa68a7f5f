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

bool TextLess(const std::u32string& ar, const std::u32string& br) {
    bool digits = false;
    for (size_t i = 0; i < ar.size() && i < br.size(); ++i) {
        if (ar[i] == br[i]) {
            digits = strconv::IsDigit(ar[i]);
            continue;
        }
        bool al = strconv::IsLetter(ar[i]);
        bool bl = strconv::IsLetter(br[i]);
        if (al && bl) return ar[i] < br[i];
        if (al || bl) return digits ? al : bl;
        // Go does this arithmetic in int64 and lets it wrap.
        uint64_t an = 0, bn = 0;
        if (ar[i] == '0' || br[i] == '0') {
            for (size_t j = i; j-- > 0 && strconv::IsDigit(ar[j]);) {
                if (ar[j] != '0') {
                    an = 1;
                    bn = 1;
                    break;
                }
            }
        }
        size_t ai = i, bi = i;
        for (; ai < ar.size() && strconv::IsDigit(ar[ai]); ++ai)
            an = an * 10 + uint64_t(int64_t(ar[ai]) - '0');
        for (; bi < br.size() && strconv::IsDigit(br[bi]); ++bi)
            bn = bn * 10 + uint64_t(int64_t(br[bi]) - '0');
        if (an != bn) return int64_t(an) < int64_t(bn);
        if (ai != bi) return ai < bi;
        return ar[i] < br[i];
    }
    return ar.size() < br.size();
}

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

std::vector<std::string_view> KeyOrder(const value::Map& m) {
    std::vector<std::pair<std::u32string, std::string_view>> keys;
    keys.reserve(m.entries.size());
    for (const auto& [k, v] : m.entries) keys.emplace_back(detail::Runes(k), k);
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return detail::TextLess(a.first, b.first);
    });
    std::vector<std::string_view> out;
    out.reserve(keys.size());
    for (auto& k : keys) out.push_back(k.second);
    return out;
}

}  // namespace ostra::yaml
