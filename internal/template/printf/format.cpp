// fmt's format.go: padding, integers, floats, strings and characters.
#include <algorithm>
#include <cstdint>
#include <string>

#include "internal/strconv/strconv.hpp"
#include "internal/template/printf/printer.hpp"
#include "internal/template/printf/printf.hpp"

namespace ostra::tmpl::fmtimpl {

// Digits come from the low end and are appended in reverse, after zeros that bring them up to four
// or to a larger precision: 0x41 gives U+0041.
void Printer::fmtUnicode(uint64_t u) {
    int prec = 4;
    if (f_.precPresent && prec_ > 4) prec = prec_;
    std::string digits;
    uint64_t x = u;
    do {
        digits += kUpper[x & 0xF];
        x >>= 4;
    } while (x);
    std::string s = "U+";
    for (int i = static_cast<int>(digits.size()); i < prec; ++i) s += '0';
    s.append(digits.rbegin(), digits.rend());
    if (f_.sharp && u <= text::kMaxRune && text::IsPrint(static_cast<char32_t>(u))) {
        s += " '";
        text::AppendRune(s, static_cast<char32_t>(u));
        s += '\'';
    }
    // Under the 0 flag pad would put zeros before the U+, so the flag is off for this call.
    bool oldZero = f_.zero;
    f_.zero = false;
    pad(s);
    f_.zero = oldZero;
}

// u holds a bit pattern; with isSigned, a set top bit means negative. Zero padding becomes a
// minimum digit count, so %05d of -42 takes prec 5 - 1 = 4 and gives -0042.
void Printer::fmtIntegerRaw(uint64_t u, int base, bool isSigned, char32_t verb,
                            const char* digits) {
    bool negative = isSigned && static_cast<int64_t>(u) < 0;
    // Unsigned negation also works for the smallest int64, where negating the signed value would
    // overflow.
    if (negative) u = 0 - u;
    int prec = 0;
    if (f_.precPresent) {
        prec = prec_;
        // An explicit precision of 0 prints the value 0 as no digits, just wid_ spaces.
        if (prec == 0 && u == 0) {
            bool oldZero = f_.zero;
            f_.zero = false;
            writePadding(wid_);
            f_.zero = oldZero;
            return;
        }
    } else if (f_.zero && f_.widPresent) {
        prec = wid_;
        if (negative || f_.plus || f_.space) --prec;
    }
    std::string b;  // built right to left
    unsigned ub = static_cast<unsigned>(base);
    while (u >= ub) {
        b += digits[u % ub];
        u /= ub;
    }
    b += digits[u];
    while (static_cast<int>(b.size()) < prec) b += '0';
    if (f_.sharp) {
        switch (base) {
            case 2: b += "b0"; break;
            case 8:
                // back() is the leftmost digit so far. A zero there, from precision or padding,
                // already serves as the octal prefix.
                if (b.back() != '0') b += '0';
                break;
            case 16:
                b += digits[16];
                b += '0';
                break;
            default: break;
        }
    }
    // Pushed backwards so that the reversal yields 0o. The sign is pushed after it and so ends up
    // in front.
    if (verb == 'O') b += "o0";
    if (negative) {
        b += '-';
    } else if (f_.plus) {
        b += '+';
    } else if (f_.space) {
        b += ' ';
    }
    std::reverse(b.begin(), b.end());
    bool oldZero = f_.zero;
    f_.zero = false;
    pad(b);
    f_.zero = oldZero;
}

// The output width is worked out first, so the padding can go straight to buf_. Precision counts
// input bytes. For "hi" under % #x, 2 * 2 = 4 is doubled to 8 for a 0x on each byte, and 1 space
// makes 9: 0x68 0x69.
void Printer::fmtSx(std::string_view s, const char* digits) {
    int length = static_cast<int>(s.size());
    if (f_.precPresent && prec_ < length) length = prec_;
    int width = 2 * length;
    if (width > 0) {
        if (f_.space) {
            if (f_.sharp) width *= 2;
            width += length - 1;
        } else if (f_.sharp) {
            width += 2;
        }
    } else {
        if (f_.widPresent) writePadding(wid_);
        return;
    }
    if (f_.widPresent && wid_ > width && !f_.minus) writePadding(wid_ - width);
    if (f_.sharp) {
        buf_ += '0';
        buf_ += digits[16];
    }
    for (int i = 0; i < length; ++i) {
        if (f_.space && i > 0) {
            buf_ += ' ';
            if (f_.sharp) {
                buf_ += '0';
                buf_ += digits[16];
            }
        }
        unsigned char c = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
        buf_ += digits[c >> 4];
        buf_ += digits[c & 0xF];
    }
    if (f_.widPresent && wid_ > width && f_.minus) writePadding(wid_ - width);
}

// Precision cuts the text before quoting, so quotes and escapes do not count toward it.
void Printer::fmtQ(std::string_view s) {
    s = truncate(s);
    std::string tmp;
    if (f_.sharp && text::CanBackquote(s)) {
        tmp += '`';
        tmp += s;
        tmp += '`';
    } else {
        text::AppendQuote(tmp, s, f_.plus);
    }
    pad(tmp);
}

// prec is the verb's default, replaced by an explicit precision. num keeps a sign at index 0 until
// the end, so later steps can look at num[1] for the first digit or letter.
void Printer::fmtFloatRaw(double v, int size, char32_t verb, int prec) {
    if (f_.precPresent) prec = prec_;
    std::string num = "+";
    strconv::AppendFloat(num, v, static_cast<char>(verb), prec, size);
    if (num[1] == '-' || num[1] == '+') {
        num.erase(0, 1);
    }
    if (f_.space && num[0] == '+' && !f_.plus) num[0] = ' ';
    // Infinity and NaN are padded with spaces even under the 0 flag. NaN drops its placeholder
    // sign unless plus or space asks for one, while +Inf keeps its plus.
    if (num[1] == 'I' || num[1] == 'N') {
        bool oldZero = f_.zero;
        f_.zero = false;
        if (num[1] == 'N' && !f_.space && !f_.plus) num.erase(0, 1);
        pad(num);
        f_.zero = oldZero;
        return;
    }
    if (f_.sharp && verb != 'b') {
        // Counts the significant digits still owed. %#g of 1 starts at 6, the 1 takes one, and
        // five zeros follow the added point: 1.00000. For f it starts at 0, so no zeros are added.
        int digits = 0;
        if (verb == 'v' || verb == 'g' || verb == 'G' || verb == 'x') {
            digits = prec;
            if (digits == -1) digits = 6;
        }
        std::string tail;
        bool hasDecimalPoint = false, sawNonzeroDigit = false;
        for (size_t i = 1; i < num.size(); ++i) {
            char c = num[i];
            if (c == '.') {
                hasDecimalPoint = true;
                continue;
            }
            // The exponent is set aside so that zeros land before it. Under x and X an e is a
            // digit, so p alone ends the mantissa.
            if (c == 'p' || c == 'P' || ((c == 'e' || c == 'E') && verb != 'x' && verb != 'X')) {
                tail = num.substr(i);
                num.resize(i);
                break;
            }
            if (c != '0') sawNonzeroDigit = true;
            if (sawNonzeroDigit) --digits;
        }
        if (!hasDecimalPoint) {
            // A lone 0 was not counted in the loop, yet it is one of the digits: %#g of 0 gives
            // 0.00000.
            if (num.size() == 2 && num[1] == '0') --digits;
            num += '.';
        }
        while (digits > 0) {
            num += '0';
            --digits;
        }
        num += tail;
    }
    if (f_.plus || num[0] != '+') {
        // The sign goes first, then the zeros: -3.14 under %08.2f has length 5, so three zeros go
        // in between, giving -0003.14.
        if (f_.zero && f_.widPresent && wid_ > static_cast<int>(num.size())) {
            buf_ += num[0];
            writePadding(wid_ - static_cast<int>(num.size()));
            buf_.append(num, 1);
            return;
        }
        pad(num);
        return;
    }
    pad(std::string_view(num).substr(1));
}

}  // namespace ostra::tmpl::fmtimpl
