/*
 * Carries a complex128 through the value system as an object of its own: MakeComplex wraps the two
 * parts, and AsComplex recovers them so the printer can format them as numbers.
 */
#include <cmath>

#include "internal/strconv/strconv.hpp"
#include "internal/template/printf/printf.hpp"

namespace ostra::tmpl {

namespace {

struct Complex final : value::Object {
    double re, im;
    Complex(double r, double i) : re(r), im(i) {}
    std::string String() const override {
        std::string out = "(";
        strconv::AppendFloat(out, re, 'g', -1, 64);
        // AppendFloat signs negatives and infinities but leaves NaN bare, so 1 and 2 need the '+'
        // of (1+2i) while +Inf brings its own.
        if (std::isnan(im) || (!std::signbit(im) && !std::isinf(im))) out += '+';
        strconv::AppendFloat(out, im, 'g', -1, 64);
        out += "i)";
        return out;
    }
};

}  // namespace

const value::Type* ComplexType() {
    static const value::Type* type = value::types::Named("complex128", value::GoKind::Complex128);
    return type;
}

value::Value MakeComplex(double re, double im) {
    return value::Value::MakeObject(std::make_shared<Complex>(re, im), ComplexType());
}

bool AsComplex(const value::Value& v, double& re, double& im) {
    // The type pointer has to match before the static_cast, which checks nothing itself.
    if (v.type() != ComplexType() || !v.AsObject()) return false;
    const auto* c = static_cast<const Complex*>(v.AsObject());
    re = c->re;
    im = c->im;
    return true;
}

}  // namespace ostra::tmpl
