/*
 * Does base-ten arithmetic on numbers held as a sign, a list of decimal digits with the lowest
 * first, and a power of ten. FromFloat reads the digits off a double's shortest text, the four
 * operations combine such values, and ToFloat goes back through text. They line up exponents with
 * shifted, leave digit work to the unsigned helpers and build computed results through make. The
 * helpers compare by length first, so digit lists must carry no zeros at the high end, and zero is
 * the empty list.
 */
#include "internal/template/funcs/decimal.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "internal/value/value.hpp"

namespace ostra::tmpl::funcs {

namespace {

using Digits = std::vector<uint8_t>;

void trim(Digits& d) {
    while (!d.empty() && d.back() == 0) d.pop_back();
}

int cmp(const Digits& a, const Digits& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    for (size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

Digits addMag(const Digits& a, const Digits& b) {
    Digits out;
    out.reserve(std::max(a.size(), b.size()) + 1);
    int carry = 0;
    for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
        int s = carry + (i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0);
        out.push_back(static_cast<uint8_t>(s % 10));
        carry = s / 10;
    }
    trim(out);
    return out;
}

// a - b for a >= b.
Digits subMag(const Digits& a, const Digits& b) {
    Digits out(a);
    int borrow = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        int s = out[i] - borrow - (i < b.size() ? b[i] : 0);
        borrow = s < 0;
        out[i] = static_cast<uint8_t>(s < 0 ? s + 10 : s);
    }
    trim(out);
    return out;
}

Digits mulMag(const Digits& a, const Digits& b) {
    if (a.empty() || b.empty()) return {};
    // An m-digit number times an n-digit number has at most m + n digits, so no carry is left over
    // after the last place.
    std::vector<uint32_t> acc(a.size() + b.size(), 0);
    for (size_t i = 0; i < a.size(); ++i) {
        for (size_t j = 0; j < b.size(); ++j) acc[i + j] += a[i] * b[j];
        // Keep the accumulators small.
        for (size_t k = i; k < acc.size() - 1 && acc[k] >= 10; ++k) {
            acc[k + 1] += acc[k] / 10;
            acc[k] %= 10;
        }
    }
    Digits out(acc.size());
    uint32_t carry = 0;
    for (size_t k = 0; k < acc.size(); ++k) {
        uint32_t s = acc[k] + carry;
        out[k] = static_cast<uint8_t>(s % 10);
        carry = s / 10;
    }
    trim(out);
    return out;
}

// Truncated quotient and remainder of a / b, b non-zero.
void divMag(const Digits& a, const Digits& b, Digits& q, Digits& r) {
    q.assign(a.size(), 0);
    r.clear();
    for (size_t i = a.size(); i-- > 0;) {
        r.insert(r.begin(), a[i]);
        // Without this, a zero digit brought down into an empty r would count as length and make r
        // look larger than b.
        trim(r);
        uint8_t digit = 0;
        // r was below b before the digit came down, so at most nine subtractions follow; a zero b
        // would never end the loop. For 17 / 5, r is 1, then 17, and three subtractions leave 2.
        while (cmp(r, b) >= 0) {
            r = subMag(r, b);
            ++digit;
        }
        q[i] = digit;
    }
    trim(q);
}

}  // namespace

Decimal Decimal::make(bool neg, Digits mag, int64_t exp) {
    Decimal d;
    trim(mag);
    // Keeps zero unsigned, so that neg_ on a difference means strictly below zero, as the rounding
    // test in Div needs.
    d.neg_ = neg && !mag.empty();
    d.mag_ = std::move(mag);
    d.exp_ = exp;
    return d;
}

Digits Decimal::shifted(const Digits& d, int64_t places) {
    if (d.empty() || places <= 0) return d;
    Digits out(static_cast<size_t>(places), 0);
    out.insert(out.end(), d.begin(), d.end());
    return out;
}

Result<Decimal> Decimal::FromFloat(double f) {
    if (std::isnan(f) || std::isinf(f)) {
        std::string text;
        value::AppendFloat(text, f);
        return fail("Cannot create a Decimal from " + text);
    }
    if (f == 0) return Decimal();
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    bool neg = sci[0] == '-';
    if (neg) sci.remove_prefix(1);
    size_t e = sci.find('e');
    Digits mag;
    for (size_t i = e; i-- > 0;) {
        if (sci[i] != '.') mag.push_back(static_cast<uint8_t>(sci[i] - '0'));
    }
    // The text has one digit before the point: 123.45 prints as 1.2345e+02, so five digits give 2
    // - 5 + 1 = -2, meaning 12345 × 10^-2.
    int64_t exp =
        std::atoi(std::string(sci.substr(e + 1)).c_str()) - static_cast<int64_t>(mag.size()) + 1;
    return make(neg, std::move(mag), exp);
}

Decimal Decimal::Add(const Decimal& o) const {
    // Digits line up only at a common exponent, so the smaller one is used: 1.5 + 2 becomes 15 +
    // 20 at exponent -1.
    int64_t exp = std::min(exp_, o.exp_);
    Digits a = shifted(mag_, exp_ - exp), b = shifted(o.mag_, o.exp_ - exp);
    if (neg_ == o.neg_) return make(neg_, addMag(a, b), exp);
    if (cmp(a, b) >= 0) return make(neg_, subMag(a, b), exp);
    return make(o.neg_, subMag(b, a), exp);
}

Decimal Decimal::Sub(const Decimal& o) const {
    Decimal n = o;
    n.neg_ = !o.neg_ && !o.mag_.empty();
    return Add(n);
}

Decimal Decimal::Mul(const Decimal& o) const {
    return make(neg_ != o.neg_, mulMag(mag_, o.mag_), exp_ + o.exp_);
}

Result<Decimal> Decimal::Div(const Decimal& o) const {
    constexpr int64_t precision = 16;
    if (o.mag_.empty()) return fail("decimal division by 0");
    // Quotient scaled to 10^-16, then rounded on twice the remainder against the divisor.
    int64_t e = exp_ - o.exp_ + precision;
    Digits a = mag_, b = o.mag_;
    if (e < 0) {
        b = shifted(b, -e);
    } else {
        a = shifted(a, e);
    }
    Digits q, r;
    divMag(a, b, q, r);
    bool neg = neg_ != o.neg_;
    // r is in units of 10^(exp_ when e < 0, else o.exp_ - 16); compare 2r·10^16 with |o|.
    Decimal twiceR = make(false, addMag(r, r), (e < 0 ? exp_ : o.exp_ - precision) + precision);
    Decimal absO = o;
    absO.neg_ = false;
    // 1 / 3 leaves r = 1, and 2 is below 3, so the quotient keeps its final 3. 2 / 3 leaves r = 2,
    // and 4 is not below 3, so the last place goes from 6 to 7. An exact half gives zero here and
    // also goes up.
    Decimal diff = twiceR.Sub(absO);
    if (diff.neg_) return make(neg, std::move(q), -precision);
    return make(neg, addMag(q, Digits{1}), -precision);
}

double Decimal::ToFloat() const {
    if (mag_.empty()) return 0;
    std::string text;
    if (neg_) text += '-';
    for (size_t i = mag_.size(); i-- > 0;) text += static_cast<char>('0' + mag_[i]);
    text += 'e';
    text += std::to_string(exp_);
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace ostra::tmpl::funcs
