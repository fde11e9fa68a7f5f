#pragma once
// Exact decimal arithmetic for the float functions: each operand is the shortest decimal
// that reads back as its float; sums, differences and products are exact, quotients are
// rounded half away from zero to 16 places, and the result is the nearest float.

#include <cstdint>
#include <string>
#include <vector>

#include "internal/error/error.hpp"

namespace ostra::tmpl::funcs {

class Decimal {
public:
    // Fails for NaN and infinities, as the library does.
    static Result<Decimal> FromFloat(double f);

    Decimal Add(const Decimal& o) const;
    Decimal Sub(const Decimal& o) const;
    Decimal Mul(const Decimal& o) const;
    Result<Decimal> Div(const Decimal& o) const;
    double ToFloat() const;

private:
    using Digits = std::vector<uint8_t>;  // little-endian decimal digits, no leading zeros
    bool neg_ = false;
    Digits mag_;
    int64_t exp_ = 0;  // value = ±mag × 10^exp

    static Decimal make(bool neg, Digits mag, int64_t exp);
    static Digits shifted(const Digits& d, int64_t places);
};

}  // namespace ostra::tmpl::funcs
