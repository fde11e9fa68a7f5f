// Integer and float arithmetic, rounding and integer sequences.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "internal/template/funcs/convert.hpp"
#include "internal/template/funcs/decimal.hpp"
#include "internal/template/funcs/library.hpp"

namespace ostra::tmpl::funcs {

namespace types = value::types;

namespace {

using Args = std::span<const Value>;

// Go's integers wrap on overflow.
int64_t wrapAdd(int64_t a, int64_t b) {
    // The sum is taken on unsigned values, where C++ defines overflow as wrapping; on signed ones
    // it would be undefined. INT64_MAX plus 1 therefore gives INT64_MIN.
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
// Wraps the same way; div also uses it to negate, where the negation of INT64_MIN has to come back
// as INT64_MIN.
int64_t wrapSub(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
// The low 64 bits of a product are the same for signed and unsigned operands, so the casts lose
// nothing.
int64_t wrapMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

Value i64(int64_t v) { return Value::Int(v, types::Int64); }
Value f64(double v) { return Value::Float(v); }

// Shared by div and mod, which test the divisor themselves because dividing by zero is undefined
// in C++ and would not yield an error value.
constexpr const char* kDivideByZero = "runtime error: integer divide by zero";

// The library's untilStep: counts from start towards stop by step, stop excluded. The
// length is known up front; where Go's counter would wrap past stop and never end, or the
// list would be too long, it is an error.
Result<std::vector<int64_t>> untilStep(int64_t start, int64_t stop, int64_t step) {
    std::vector<int64_t> out;
    bool down = stop < start;
    // A zero step, or one pointing away from stop, gives an empty list and no error. This also
    // guarantees that stride below is not zero.
    if (down ? step >= 0 : step <= 0) return out;
    // Equal ends must leave here: span would be 0 and span - 1 would wrap to the largest uint64_t.
    if (start == stop) return out;
    // The distance is unsigned because it may not fit an int64_t: from INT64_MIN to INT64_MAX it
    // is 2^64 - 1.
    uint64_t span = down ? static_cast<uint64_t>(start) - static_cast<uint64_t>(stop)
                         : static_cast<uint64_t>(stop) - static_cast<uint64_t>(start);
    // Negating in unsigned arithmetic also works for a step of INT64_MIN, whose magnitude 2^63 has
    // no int64_t form.
    uint64_t stride = down ? 0 - static_cast<uint64_t>(step) : static_cast<uint64_t>(step);
    // Division rounded up, written so that it cannot overflow. From 0 to 10 by 3 it is (10 - 1) /
    // 3 + 1 = 4, for 0, 3, 6 and 9.
    uint64_t count = (span - 1) / stride + 1;
    // The length is judged before the reserve below asks for memory.
    OSTRA_CHECK(checkItems(count));
    // The final element, start + (count - 1) * step; in the example above 0 + 3 * 3 = 9.
    int64_t last = wrapAdd(start, wrapMul(static_cast<int64_t>(count - 1), step));
    // Tests whether one more step after the last element would leave the int64_t range. The limit
    // is moved by step instead of adding step to last, so the test itself cannot overflow.
    bool wraps = down ? last < std::numeric_limits<int64_t>::min() - step
                      : last > std::numeric_limits<int64_t>::max() - step;
    if (wraps) return fail("list exceeds the limit of " + std::to_string(kMaxListItems) + " items");
    out.reserve(count);
    // The count ends the loop, not a comparison with stop, so the list has exactly the length that
    // was checked.
    for (int64_t i = start; out.size() < count; i = wrapAdd(i, step)) out.push_back(i);
    return out;
}

// Builds the list that templates see. Its elements are plain Int to agree with the SliceInt list
// type, unlike the Int64 results of i64.
Value intList(const std::vector<int64_t>& items) {
    std::vector<Value> values;
    values.reserve(items.size());
    for (int64_t i : items) values.push_back(Value::Int(i));
    return Value::MakeList(std::move(values), types::SliceInt);
}

// Inclusive sequence joined with single spaces. The arguments mean end, or start and end, or
// start, step and end. untilStep leaves its stop out, so each case moves the end one further in
// the direction of counting.
Result<Value> seq(Args a) {
    std::vector<int64_t> p;
    for (const Value& v : a) p.push_back(v.AsInt());
    std::vector<int64_t> items;
    switch (p.size()) {
        case 1: {
            // Counts from 1, downwards when the end is below 1. An end of 3 becomes untilStep(1,
            // 4, 1) and gives "1 2 3"; an end of 0 becomes untilStep(1, -1, -1) and gives "1 0".
            int64_t inc = p[0] < 1 ? -1 : 1;
            items = OSTRA_TRY(untilStep(1, wrapAdd(p[0], inc), inc));
            break;
        }
        case 2: {
            // Direction follows the two ends: 5 and 3 become untilStep(5, 2, -1), giving "5 4 3".
            // Equal ends give that one number.
            int64_t step = p[1] < p[0] ? -1 : 1;
            items = OSTRA_TRY(untilStep(p[0], wrapAdd(p[1], step), step));
            break;
        }
        case 3: {
            // The step is the middle argument, so inc serves only to include the end: 0, 2, 10
            // becomes untilStep(0, 11, 2) and gives "0 2 4 6 8 10".
            int64_t inc = 1;
            if (p[2] < p[0]) {
                inc = -1;
                // A rising step cannot reach a lower end, which is an empty result and not an
                // error.
                if (p[1] > 0) return Value::String("");
            }
            items = OSTRA_TRY(untilStep(p[0], wrapAdd(p[2], inc), p[1]));
            break;
        }
        // No arguments, or more than three, give an empty string.
        default: return Value::String("");
    }
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ' ';
        out += std::to_string(items[i]);
        // Checked after each number, so the text can outgrow the limit by no more than one
        // separator and one number.
        OSTRA_CHECK(checkBytes(out.size()));
    }
    return Value::String(std::move(out));
}

// math.Pow as Go computes it for the cases rounding needs: repeated squaring for the
// integer part of the exponent, so results match Go's to the last bit.
double goPow(double x, double y) {
    // These come before the NaN test because NaN to the power 0 and 1 to the power NaN are both 1.
    if (y == 0 || x == 1) return 1;
    if (y == 1) return x;
    if (std::isnan(x) || std::isnan(y)) return std::nan("");
    if (x == 0) {
        // The sign of a zero base survives only an odd integer exponent: -0 to the 3 is -0, and -0
        // to the -3 is minus infinity. fmod keeps the sign of y, hence the fabs.
        bool oddInt = std::fabs(std::fmod(y, 2)) == 1;
        if (y < 0) return std::signbit(x) && oddInt ? -HUGE_VAL : HUGE_VAL;
        return std::signbit(x) && oddInt ? x : 0;
    }
    if (std::isinf(y)) {
        if (x == -1) return 1;
        // The result shrinks to 0 when a base below 1 in size meets a positive exponent, or a
        // larger base a negative one; otherwise it grows to infinity.
        return (std::fabs(x) < 1) == (y > 0) ? 0 : HUGE_VAL;
    }
    if (std::isinf(x)) {
        // The reciprocal of minus infinity is -0, so the call ends in the zero branch above, which
        // settles the sign by the parity of y.
        if (x < 0) return goPow(1 / x, -y);
        return y < 0 ? 0 : HUGE_VAL;
    }
    if (y == 0.5) return std::sqrt(x);
    if (y == -0.5) return 1 / std::sqrt(x);
    double yi;
    // Works on the size of y, split into whole part yi and fraction yf; the sign of y is applied
    // near the end.
    double yf = std::modf(std::fabs(y), &yi);
    if (yf != 0 && x < 0) return std::nan("");
    // From 2^63 on, yi no longer fits the int64_t loop counter. Doubles of that size are even
    // integers, so -1 gives 1 and other bases have run to 0 or infinity.
    if (yi >= 9223372036854775808.0) {
        if (x == -1) return 1;
        return (std::fabs(x) < 1) == (y > 0) ? 0 : HUGE_VAL;
    }
    // The result is kept as a1 * 2^ae, so intermediate powers cannot overflow a double.
    double a1 = 1.0;
    int64_t ae = 0;
    if (yf != 0) {
        // Moves the fraction into the range -0.5 to 0.5: an exponent of 2.75 is handled as 3 and
        // -0.25.
        if (yf > 0.5) {
            yf--;
            yi++;
        }
        a1 = std::exp(yf * std::log(x));
    }
    int xe;
    // Splits x into a fraction of size 0.5 up to 1 and a power of two: 10 is 0.625 * 2^4.
    double x1 = std::frexp(x, &xe);
    int64_t xe64 = xe;
    // One round per bit of the whole exponent: x1 and xe64 hold x squared again and again, and go
    // into the result where the bit is set. An exponent of 5, binary 101, multiplies x and x^4.
    for (int64_t i = static_cast<int64_t>(yi); i != 0; i >>= 1) {
        // The power of two is already far outside the range of a double. Adding it to ae is enough
        // to settle on infinity or 0, and stopping keeps xe64 from overflowing.
        if (xe64 < -(1 << 12) || (1 << 12) < xe64) {
            ae += xe64;
            break;
        }
        if (i & 1) {
            a1 *= x1;
            ae += xe64;
        }
        x1 *= x1;
        xe64 <<= 1;
        // Squaring can take the fraction below 0.5; doubling it costs one power of two. For 10
        // squared, 0.390625 * 2^8 becomes 0.78125 * 2^7, which is 100.
        if (x1 < .5) {
            x1 += x1;
            xe64--;
        }
    }
    // A negative exponent is inverted last, on the fraction and the power of two separately.
    if (y < 0) {
        a1 = 1 / a1;
        ae = -ae;
    }
    // Makes the narrowing to int below lossless in effect: 2 to the power of plus or minus 100000
    // is already infinity or 0 as a double.
    if (ae > 100000) ae = 100000;
    if (ae < -100000) ae = -100000;
    return std::ldexp(a1, static_cast<int>(ae));
}

// Scales by a power of ten, picks a neighbouring whole number and scales back. With 3.14159 and 2
// places, digit is 314.159, its fraction .159 is below .5, and 314 / 100 gives 3.14. Negative
// places make the factor less than 1 and so round to tens or hundreds.
double round(const Value& v, int64_t places, std::span<const Value> opt) {
    // The optional argument is the fraction from which digits go up; .5 stands in when it is left
    // out.
    double roundOn = opt.empty() ? .5 : opt[0].AsFloat();
    double val = toFloat64(v);
    double pow = goPow(10, static_cast<double>(places));
    double digit = pow * val;
    double whole;
    double frac = std::modf(digit, &whole);
    double r = frac >= roundOn ? std::ceil(digit) : std::floor(digit);
    return r / pow;
}

// math.Max / math.Min: NaN wins, and +0 is above -0.
double goMax(double a, double b) {
    // Positive infinity is tested first and so wins even against NaN.
    if (std::isinf(a) && a > 0) return a;
    if (std::isinf(b) && b > 0) return b;
    if (std::isnan(a) || std::isnan(b)) return std::nan("");
    // The two zeros compare equal, so only the sign bit can tell which one to return.
    if (a == 0 && a == b) return std::signbit(a) ? b : a;
    return a > b ? a : b;
}
// Mirrors goMax: minus infinity beats NaN, NaN beats the rest, and of two zeros the negative one
// is returned.
double goMin(double a, double b) {
    if (std::isinf(a) && a < 0) return a;
    if (std::isinf(b) && b < 0) return b;
    if (std::isnan(a) || std::isnan(b)) return std::nan("");
    if (a == 0 && a == b) return std::signbit(a) ? a : b;
    return a < b ? a : b;
}

// Selects the step that decimalOp applies to its running value.
enum class Op { Add, Sub, Mul, Div };

// Folds the arguments from left to right in Decimal, so subtracting 3 and 2 from 10 gives (10 - 3)
// - 2 = 5. An operand that cannot be converted, or a failed division, ends the fold with that
// error. With rest empty the first value is converted there and back.
Result<Value> decimalOp(const Value& first, std::span<const Value> rest, Op op) {
    Decimal acc = OSTRA_TRY(Decimal::FromFloat(toFloat64(first)));
    for (const Value& v : rest) {
        Decimal d = OSTRA_TRY(Decimal::FromFloat(toFloat64(v)));
        switch (op) {
            case Op::Add: acc = acc.Add(d); break;
            case Op::Sub: acc = acc.Sub(d); break;
            case Op::Mul: acc = acc.Mul(d); break;
            case Op::Div: acc = OSTRA_TRY(acc.Div(d)); break;
        }
    }
    return f64(acc.ToFloat());
}

}  // namespace

// Binds each template name to its parameter types and function. Any parameters are converted with
// toInt64 or toFloat64, whereas Int ones are read directly. In a variadic entry the last listed
// type covers the remaining arguments, possibly none, which is why the bodies index just the ones
// before it without a check.
void registerMath(FuncTable& t) {
    const auto* A = types::Any;
    const auto* I = types::Int;
    Define(t, "add1", {A}, [](Args a) -> Result<Value> { return i64(wrapAdd(toInt64(a[0]), 1)); });
    Define(t, "add", {A}, {.variadic = true}, [](Args a) -> Result<Value> {
        // Starting from 0 makes a call without arguments return 0.
        int64_t sum = 0;
        for (const Value& v : a) sum = wrapAdd(sum, toInt64(v));
        return i64(sum);
    });
    Define(t, "sub", {A, A},
           [](Args a) -> Result<Value> { return i64(wrapSub(toInt64(a[0]), toInt64(a[1]))); });
    Define(t, "div", {A, A}, [](Args a) -> Result<Value> {
        int64_t x = toInt64(a[0]), y = toInt64(a[1]);
        if (y == 0) return fail(kDivideByZero);
        // INT64_MIN / -1 does not fit and is undefined in C++; subtracting from 0 gives the same
        // quotient for other values and wraps for this one.
        if (y == -1) return i64(wrapSub(0, x));
        return i64(x / y);
    });
    Define(t, "mod", {A, A}, [](Args a) -> Result<Value> {
        int64_t x = toInt64(a[0]), y = toInt64(a[1]);
        if (y == 0) return fail(kDivideByZero);
        // INT64_MIN % -1 is undefined in C++ too, though any remainder by -1 is 0.
        if (y == -1) return i64(0);
        // The remainder takes the sign of the dividend: -7 by 3 gives -1.
        return i64(x % y);
    });
    Define(t, "mul", {A, A}, {.variadic = true}, [](Args a) -> Result<Value> {
        int64_t prod = toInt64(a[0]);
        for (const Value& v : a.subspan(1)) prod = wrapMul(prod, toInt64(v));
        return i64(prod);
    });
    // Two names for one function.
    for (const char* name : {"max", "biggest"}) {
        Define(t, name, {A, A}, {.variadic = true}, [](Args a) -> Result<Value> {
            int64_t m = toInt64(a[0]);
            for (const Value& v : a.subspan(1)) m = std::max(m, toInt64(v));
            return i64(m);
        });
    }
    Define(t, "min", {A, A}, {.variadic = true}, [](Args a) -> Result<Value> {
        int64_t m = toInt64(a[0]);
        for (const Value& v : a.subspan(1)) m = std::min(m, toInt64(v));
        return i64(m);
    });
    Define(t, "maxf", {A, A}, {.variadic = true}, [](Args a) -> Result<Value> {
        // The first argument is the starting value, so a lone argument is returned as it is,
        // converted to a double.
        double m = toFloat64(a[0]);
        for (const Value& v : a.subspan(1)) m = goMax(m, toFloat64(v));
        return f64(m);
    });
    Define(t, "minf", {A, A}, {.variadic = true}, [](Args a) -> Result<Value> {
        double m = toFloat64(a[0]);
        for (const Value& v : a.subspan(1)) m = goMin(m, toFloat64(v));
        return f64(m);
    });
    Define(t, "add1f", {A}, [](Args a) -> Result<Value> {
        // The span points at this local, which is enough because decimalOp has finished with it
        // before the lambda returns.
        Value one = Value::Int(1);
        return decimalOp(a[0], std::span<const Value>(&one, 1), Op::Add);
    });
    // Starts from 0 and treats all arguments as the rest, so an empty call gives 0.
    Define(t, "addf", {A}, {.variadic = true},
           [](Args a) -> Result<Value> { return decimalOp(Value::Float(0), a, Op::Add); });
    Define(t, "subf", {A, A}, {.variadic = true},
           [](Args a) -> Result<Value> { return decimalOp(a[0], a.subspan(1), Op::Sub); });
    Define(t, "mulf", {A, A}, {.variadic = true},
           [](Args a) -> Result<Value> { return decimalOp(a[0], a.subspan(1), Op::Mul); });
    Define(t, "divf", {A, A}, {.variadic = true},
           [](Args a) -> Result<Value> { return decimalOp(a[0], a.subspan(1), Op::Div); });
    Define(t, "floor", {A},
           [](Args a) -> Result<Value> { return f64(std::floor(toFloat64(a[0]))); });
    Define(t, "ceil", {A}, [](Args a) -> Result<Value> { return f64(std::ceil(toFloat64(a[0]))); });
    Define(t, "round", {A, I, types::Float64}, {.variadic = true},
           [](Args a) -> Result<Value> { return f64(round(a[0], a[1].AsInt(), a.subspan(2))); });
    Define(t, "until", {I}, [](Args a) -> Result<Value> {
        int64_t n = a[0].AsInt();
        // Counts from 0 towards n without reaching it: 3 gives 0, 1, 2, while -3 gives 0, -1, -2,
        // and 0 gives an empty list.
        return intList(OSTRA_TRY(untilStep(0, n, n < 0 ? -1 : 1)));
    });
    Define(t, "untilStep", {I, I, I}, [](Args a) -> Result<Value> {
        return intList(OSTRA_TRY(untilStep(a[0].AsInt(), a[1].AsInt(), a[2].AsInt())));
    });
    Define(t, "seq", {I}, {.variadic = true}, seq);
}

}  // namespace ostra::tmpl::funcs
