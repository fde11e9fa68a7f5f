// Go's strconv.AppendFloat: shortest and fixed-precision digits from to_chars, laid out in
// every format Go has (b e E f g G x X).
#include "internal/strconv/strconv.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace ostra::strconv {

namespace {

// Decimal digits d (no leading zeros, no trailing zeros for shortest) with the decimal
// point dp places from the left, as strconv's decimalSlice.
struct Digits {
    // Zero is an empty d with dp 0. 1234500 is 12345 with dp 7, and 0.00125 is 125 with dp -2.
    std::string d;
    int dp = 0;
};

// Parses the output of to_chars in scientific form ("1.2345e+06") into digits.
Digits fromScientific(std::string_view s) {
    Digits out;
    // Relies on what to_chars writes for a finite value: an e, then a sign, which is read from
    // es[0] and skipped by the digit loop.
    size_t e = s.find('e');
    for (char c : s.substr(0, e)) {
        if (c >= '0' && c <= '9') out.d += c;
    }
    int exp = 0;
    std::string_view es = s.substr(e + 1);
    bool negExp = es[0] == '-';
    for (char c : es.substr(1)) exp = exp * 10 + (c - '0');
    if (negExp) exp = -exp;
    out.dp = exp + 1;
    return out;
}

// Dropping trailing zeros leaves dp alone, since it counts from the left: 1000 and 1, both with dp
// 4, are the same number.
void trimZeros(Digits& digs) {
    while (!digs.d.empty() && digs.d.back() == '0') digs.d.pop_back();
    if (digs.d.empty()) digs.dp = 0;
}

Digits shortestDigits(double v, int bits) {
    if (v == 0) return {};
    char buf[64];
    // The narrowing matters: 0.1f held in a double would otherwise print as 0.10000000149011612
    // instead of 0.1.
    auto r = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v),
                                        std::chars_format::scientific)
                        : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    Digits d = fromScientific(std::string_view(buf, r.ptr - buf));
    trimZeros(d);
    return d;
}

// n significant digits, correctly rounded (ties to even, as strconv does).
Digits fixedDigits(double v, int n) {
    if (v == 0) return {};
    // The 32 spare bytes hold the point and the exponent. to_chars counts digits after the point,
    // hence n - 1 below, and n must be at least 1.
    std::vector<char> buf(static_cast<size_t>(n) + 32);
    auto r =
        std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::scientific, n - 1);
    Digits d = fromScientific(std::string_view(buf.data(), r.ptr - buf.data()));
    trimZeros(d);
    return d;
}

// Lays digits out without rounding, so the caller must have chosen prec to fit them. Places past
// the last digit become zeros: 12 at prec 4 gives 1.2000 before the exponent.
void fmtE(std::string& out, bool neg, const Digits& digs, int prec, char fmt) {
    if (neg) out += '-';
    int nd = static_cast<int>(digs.d.size());
    out += nd == 0 ? '0' : digs.d[0];
    if (prec > 0) {
        out += '.';
        int i = 1;
        int m = std::min(nd, prec + 1);
        if (i < m) {
            out.append(digs.d, 1, static_cast<size_t>(m - 1));
            i = m;
        }
        for (; i <= prec; ++i) out += '0';
    }
    out += fmt;
    // Zero has dp 0, which would otherwise show as exponent -1.
    int exp = nd == 0 ? 0 : digs.dp - 1;
    if (exp < 0) {
        out += '-';
        exp = -exp;
    } else {
        out += '+';
    }
    if (exp < 10) {
        out += '0';
        out += static_cast<char>('0' + exp);
    } else {
        out += std::to_string(exp);
    }
}

void fmtF(std::string& out, bool neg, const Digits& digs, int prec) {
    if (neg) out += '-';
    int nd = static_cast<int>(digs.d.size());
    if (digs.dp > 0) {
        int m = std::min(nd, digs.dp);
        out.append(digs.d, 0, static_cast<size_t>(m));
        out.append(static_cast<size_t>(digs.dp - m), '0');
    } else {
        out += '0';
    }
    if (prec > 0) {
        out += '.';
        for (int i = 1; i <= prec; ++i) {
            // j is negative for the zeros between the point and the first digit: 125 with dp -2
            // starts at j = -2 and reaches its 1 in the third place, giving 0.00125 at prec 5.
            int j = digs.dp + i - 1;
            out += (j >= 0 && j < nd) ? digs.d[static_cast<size_t>(j)] : '0';
        }
    }
}

// The value is mant * 2^(exp - mantbits), negated when neg is set.
struct Parts {
    bool neg;
    uint64_t mant;
    int exp;
    int mantbits;
};

Parts decompose(double v, int bits) {
    Parts p{};
    if (bits == 32) {
        uint32_t b = std::bit_cast<uint32_t>(static_cast<float>(v));
        p.neg = b >> 31;
        int e = static_cast<int>((b >> 23) & 0xFF);
        p.mant = b & ((1u << 23) - 1);
        p.mantbits = 23;
        // A zero exponent field marks zero or a subnormal, which has no implicit leading bit and
        // shares the scale of field value 1.
        if (e == 0) {
            e = 1;
        } else {
            p.mant |= 1u << 23;
        }
        p.exp = e - 127;
    } else {
        uint64_t b = std::bit_cast<uint64_t>(v);
        p.neg = b >> 63;
        int e = static_cast<int>((b >> 52) & 0x7FF);
        p.mant = b & ((uint64_t{1} << 52) - 1);
        p.mantbits = 52;
        if (e == 0) {
            e = 1;
        } else {
            p.mant |= uint64_t{1} << 52;
        }
        p.exp = e - 1023;
    }
    return p;
}

void fmtX(std::string& out, int prec, char fmt, Parts p) {
    uint64_t mant = p.mant;
    int exp = mant == 0 ? 0 : p.exp;
    // Puts the leading bit at bit 60, with room for 15 hex digits below it. Subnormals start lower
    // and are shifted up, with exp following.
    mant <<= 60 - p.mantbits;
    while (mant != 0 && (mant & (uint64_t{1} << 60)) == 0) {
        mant <<= 1;
        --exp;
    }
    if (prec >= 0 && prec < 15) {
        unsigned shift = static_cast<unsigned>(prec * 4);
        // extra holds the dropped bits, a half being 2^59. Or-ing in the lowest kept bit tips an
        // exact half upward when the kept part is odd. 1.5 at prec 0 is such a tie: 1 becomes 2,
        // the carry reaches bit 61, and the result is 0x1p+01.
        uint64_t extra = (mant << shift) & ((uint64_t{1} << 60) - 1);
        mant >>= 60 - shift;
        if ((extra | (mant & 1)) > (uint64_t{1} << 59)) ++mant;
        mant <<= 60 - shift;
        if (mant & (uint64_t{1} << 61)) {
            mant >>= 1;
            ++exp;
        }
    }
    const char* hex = fmt == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    if (p.neg) out += '-';
    out += '0';
    out += fmt;
    out += static_cast<char>('0' + ((mant >> 60) & 1));
    // Pushes the leading bit out of the word, so the next hex digit sits in the top four bits.
    mant <<= 4;
    if (prec < 0 && mant != 0) {
        out += '.';
        while (mant != 0) {
            out += hex[(mant >> 60) & 15];
            mant <<= 4;
        }
    } else if (prec > 0) {
        out += '.';
        for (int i = 0; i < prec; ++i) {
            out += hex[(mant >> 60) & 15];
            mant <<= 4;
        }
    }
    out += fmt == 'X' ? 'P' : 'p';
    if (exp < 0) {
        out += '-';
        exp = -exp;
    } else {
        out += '+';
    }
    if (exp < 10) out += '0';
    out += std::to_string(exp);
}

}  // namespace

void AppendFloat(std::string& out, double v, char fmt, int prec, int bits) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "+Inf" : "-Inf";
        return;
    }
    if (fmt == 'b') {
        Parts p = decompose(v, bits);
        if (p.neg) out += '-';
        out += std::to_string(p.mant);
        out += 'p';
        int e = p.exp - p.mantbits;
        if (e >= 0) out += '+';
        out += std::to_string(e);
        return;
    }
    if (fmt == 'x' || fmt == 'X') {
        fmtX(out, prec, fmt, decompose(v, bits));
        return;
    }
    // signbit also catches -0, which a comparison with zero would miss.
    bool neg = std::signbit(v);
    double a = std::fabs(v);
    bool shortest = prec < 0;
    if (fmt == 'f' && !shortest) {
        // The largest double has 309 digits before the point; 330 covers them and the point.
        std::vector<char> buf(static_cast<size_t>(prec) + 330);
        auto r =
            std::to_chars(buf.data(), buf.data() + buf.size(), a, std::chars_format::fixed, prec);
        if (neg) out += '-';
        out.append(buf.data(), r.ptr);
        return;
    }
    Digits digs;
    // prec is set to what the digits need, so the layouts below lose none: 12.5 has three digits
    // and dp 2, giving one decimal for f.
    if (shortest) {
        digs = shortestDigits(a, bits);
        int nd = static_cast<int>(digs.d.size());
        switch (fmt) {
            case 'e':
            case 'E': prec = std::max(nd - 1, 0); break;
            case 'f': prec = std::max(nd - digs.dp, 0); break;
            default: prec = nd; break;
        }
    } else if (fmt == 'e' || fmt == 'E') {
        digs = fixedDigits(a, prec + 1);
    } else {
        if (prec == 0) prec = 1;
        digs = fixedDigits(a, prec);
    }
    int nd = static_cast<int>(digs.d.size());
    switch (fmt) {
        case 'e':
        case 'E': fmtE(out, neg, digs, prec, fmt); return;
        case 'f': fmtF(out, neg, digs, prec); return;
        default: break;
    }
    // g, G
    int eprec = prec;
    if (eprec > nd && nd >= digs.dp) eprec = nd;
    // Fixes where shortest output turns to exponent form: 100000 stays plain and 1000000 becomes
    // 1e+06; 0.0001 stays plain and 0.00001 becomes 1e-05.
    if (shortest) eprec = 6;
    int exp = digs.dp - 1;
    if (exp < -4 || exp >= eprec) {
        if (prec > nd) prec = nd;
        fmtE(out, neg, digs, prec - 1, fmt == 'g' ? 'e' : 'E');
        return;
    }
    // Leaves out zeros past the last digit: 2.5 at prec 6 prints as 2.5.
    if (prec > digs.dp) prec = nd;
    fmtF(out, neg, digs, std::max(prec - digs.dp, 0));
}

}  // namespace ostra::strconv
