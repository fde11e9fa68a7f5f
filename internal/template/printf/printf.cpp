// fmt's print.go over our values: operands, verbs and the %!verb forms.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "internal/template/func.hpp"
#include "internal/template/printf/printer.hpp"
#include "internal/template/printf/printf.hpp"
#include "internal/template/text.hpp"

namespace ostra::tmpl::fmtimpl {

using value::GoKind;

namespace {

bool tooLarge(long x) { return x > 1000000 || x < -1000000; }

// Go orders the keys of a general mapping (fmtsort): nil first, then by kind, then by value.
bool keyLess(const Value& a, const Value& b) {
    if (a.IsNil() || b.IsNil()) return a.IsNil() && !b.IsNil();
    // Past this line both keys have the same kind, so testing a alone is enough to pick the
    // accessor for both.
    if (a.kind() != b.kind()) return a.kind() < b.kind();
    if (a.IsBool()) return !a.AsBool() && b.AsBool();
    if (a.type()->IsSigned()) return a.AsInt() < b.AsInt();
    if (a.type()->IsUnsigned()) return a.AsUint() < b.AsUint();
    if (a.IsFloat()) return a.AsFloat() < b.AsFloat();
    if (a.IsString()) return a.AsString() < b.AsString();
    return value::FormatDefault(a) < value::FormatDefault(b);
}

}  // namespace

// Writes the mismatch form: %z of the int 5 gives %!z(int=5). The operand goes back through
// printArg with v, under the flags still set.
void Printer::badVerb(char32_t verb, const Value& v) {
    erroring_ = true;
    buf_ += "%!";
    writeRune(verb);
    buf_ += '(';
    if (!v.IsNil()) {
        buf_ += v.type()->name;
        buf_ += '=';
        printArg(v, 'v');
    } else {
        buf_ += "<nil>";
    }
    buf_ += ')';
    erroring_ = false;
}

// Signed values arrive as their two's complement bits, and isSigned tells fmtIntegerRaw to read
// them that way. c, q and U take the same bits as a code point.
void Printer::fmtInteger(uint64_t v, bool isSigned, char32_t verb, const Value& self) {
    switch (verb) {
        case 'v':
            // %#v shows unsigned values in hex, so 255 gives 0xff; signed ones stay decimal.
            if (f_.sharpV && !isSigned) {
                fmt0x64(v, true);
            } else {
                fmtIntegerRaw(v, 10, isSigned, verb, kLower);
            }
            break;
        case 'd': fmtIntegerRaw(v, 10, isSigned, verb, kLower); break;
        case 'b': fmtIntegerRaw(v, 2, isSigned, verb, kLower); break;
        case 'o':
        case 'O': fmtIntegerRaw(v, 8, isSigned, verb, kLower); break;
        case 'x': fmtIntegerRaw(v, 16, isSigned, verb, kLower); break;
        case 'X': fmtIntegerRaw(v, 16, isSigned, verb, kUpper); break;
        case 'c': fmtC(v); break;
        case 'q': fmtQc(v); break;
        case 'U': fmtUnicode(v); break;
        default: badVerb(verb, self);
    }
}

void Printer::fmtFloat(double v, int size, char32_t verb, const Value& self) {
    switch (verb) {
        case 'v': fmtFloatRaw(v, size, 'g', -1); break;
        case 'b':
        case 'g':
        case 'G':
        case 'x':
        case 'X': fmtFloatRaw(v, size, verb, -1); break;
        case 'f':
        case 'e':
        case 'E': fmtFloatRaw(v, size, verb, 6); break;
        case 'F': fmtFloatRaw(v, size, 'f', 6); break;
        default: badVerb(verb, self);
    }
}

void Printer::fmtComplex(double re, double im, char32_t verb, const Value& self) {
    switch (verb) {
        case 'v':
        case 'b':
        case 'g':
        case 'G':
        case 'x':
        case 'X':
        case 'f':
        case 'F':
        case 'e':
        case 'E': {
            // The imaginary part needs a sign to part it from the real one, so plus is forced on:
            // 1 and 2 under %v give (1+2i). Width and precision apply to each part separately.
            bool oldPlus = f_.plus;
            buf_ += '(';
            fmtFloat(re, 64, verb, self);
            f_.plus = true;
            fmtFloat(im, 64, verb, self);
            buf_ += "i)";
            f_.plus = oldPlus;
            break;
        }
        default: badVerb(verb, self);
    }
}

void Printer::fmtString(std::string_view v, char32_t verb, const Value& self) {
    switch (verb) {
        case 'v':
            if (f_.sharpV) {
                fmtQ(v);
            } else {
                fmtS(v);
            }
            break;
        case 's': fmtS(v); break;
        case 'x': fmtSx(v, kLower); break;
        case 'X': fmtSx(v, kUpper); break;
        case 'q': fmtQ(v); break;
        default: badVerb(verb, self);
    }
}

// A []uint8 under %s %q %x %X prints as the bytes it holds.
void Printer::fmtBytes(const Value& v, char32_t verb) {
    // A null list leaves this empty. printValue calls here for s, q, x and X alone, so the default
    // case below is q.
    std::string bytes;
    if (const value::List* list = v.AsList()) {
        for (const Value& b : list->items) bytes += static_cast<char>(b.AsUint());
    }
    switch (verb) {
        case 's': fmtS(bytes); break;
        case 'x': fmtSx(bytes, kLower); break;
        case 'X': fmtSx(bytes, kUpper); break;
        default: fmtQ(bytes); break;
    }
}

// Named non-object types (time.Month, time.Duration) with a String method are Stringers too.
bool Printer::handleStringMethod(const Value& v, char32_t verb) {
    if (!v.type() || v.type()->methods.empty()) return false;
    const value::Method* m = v.type()->FindMethod("String");
    if (!m || !m->params.empty() || m->variadic) return false;
    // %#v wants Go syntax, which these types do not supply.
    if (f_.sharpV || (verb != 'v' && verb != 's' && verb != 'x' && verb != 'X' && verb != 'q')) {
        return false;
    }
    // A call that fails or returns something other than a string is not reported; the value then
    // prints by its kind.
    auto text = m->call(v, {});
    if (!text || !text->IsString()) return false;
    fmtString(text->AsString(), verb, v);
    return true;
}

// Objects print through their String method for the verbs fmt hands to a Stringer.
bool Printer::handleMethods(const Value& v, char32_t verb) {
    // Without this, a named number inside a %!verb form would show its String text instead of its
    // value.
    if (erroring_) return false;
    if (!v.IsObject()) return handleStringMethod(v, verb);
    double re, im;
    // A complex number is an Object too, but its String knows nothing of width or precision, so it
    // is left for fmtComplex.
    if (AsComplex(v, re, im)) return false;
    const value::Object* object = v.AsObject();
    if (!object) return false;
    if (f_.sharpV) {
        // Goes to fmtS because fmtString would quote the text under sharpV.
        fmtS(object->String());
        return true;
    }
    switch (verb) {
        case 'v':
        case 's':
        case 'x':
        case 'X':
        case 'q': fmtString(object->String(), verb, v); return true;
        default: return false;
    }
}

// Settles what does not depend on the operand's kind: nil, T and p. String methods are tried next,
// and printValue is the fallback. Nil has to come first, since later steps read arg.type().
void Printer::printArg(const Value& arg, char32_t verb) {
    if (arg.IsNil()) {
        if (verb == 'T' || verb == 'v') {
            pad("<nil>");
        } else {
            badVerb(verb, arg);
        }
        return;
    }
    if (verb == 'T') {
        fmtS(arg.type()->name);
        return;
    }
    if (verb == 'p') {
        // Lists and maps have an address to show. The 0x is on by default and # removes it, the
        // reverse of %x.
        if (arg.IsList() || arg.IsMap() || arg.IsAnyMap()) {
            const void* p = arg.IsList()  ? static_cast<const void*>(arg.AsList())
                            : arg.IsMap() ? static_cast<const void*>(arg.AsMap())
                                          : static_cast<const void*>(arg.AsAnyMap());
            fmt0x64(reinterpret_cast<uintptr_t>(p), !f_.sharp);
        } else {
            badVerb(verb, arg);
        }
        return;
    }
    if (!handleMethods(arg, verb)) printValue(arg, verb, 0);
}

// Formats by kind and recurses with the same verb and flags, so %02d of a list of 1 and 2 gives
// [01 02]. At depth 0 printArg has already tried the String methods; elements get their turn here.
void Printer::printValue(const Value& v, char32_t verb, int depth) {
    if (depth > 0 && handleMethods(v, verb)) return;
    if (v.IsNil()) {
        // An empty interface inside a list or map.
        if (f_.sharpV) {
            buf_ += "interface {}(nil)";
        } else {
            buf_ += "<nil>";
        }
        return;
    }
    const value::Type* t = v.type();
    if (v.IsBool()) return fmtBool(v.AsBool(), verb, v);
    if (t->IsSigned()) return fmtInteger(static_cast<uint64_t>(v.AsInt()), true, verb, v);
    if (t->IsUnsigned()) return fmtInteger(v.AsUint(), false, verb, v);
    // Both float kinds travel as double, so the size has to be passed along to tell them apart.
    if (t->kind == GoKind::Float32) return fmtFloat(v.AsFloat(), 32, verb, v);
    if (t->kind == GoKind::Float64) return fmtFloat(v.AsFloat(), 64, verb, v);
    if (v.IsString()) return fmtString(v.AsString(), verb, v);
    double re, im;
    // Has to come before the IsObject branch, which would treat a complex number as a plain
    // object.
    if (AsComplex(v, re, im)) return fmtComplex(re, im, verb, v);
    if (v.IsMap() || v.IsAnyMap()) {
        if (f_.sharpV) {
            buf_ += t->name;
            // %#v tells a nil map, the type name with (nil), from an empty one, the name with {}.
            // Without # both print as map[].
            if (v.IsNilish()) {
                buf_ += "(nil)";
                return;
            }
            buf_ += '{';
        } else {
            buf_ += "map[";
        }
        const char* sep = f_.sharpV ? ", " : " ";
        bool first = true;
        auto entry = [&](const Value& key, const Value& item) {
            if (!first) buf_ += sep;
            first = false;
            printValue(key, verb, depth + 1);
            buf_ += ':';
            printValue(item, verb, depth + 1);
        };
        if (v.IsMap()) {
            if (const value::Map* m = v.AsMap()) {
                for (const auto& [k, item] : m->entries) {
                    // Keys of a text-keyed map are strings, not interfaces.
                    if (!first) buf_ += sep;
                    first = false;
                    fmtString(k, verb, Value::String(k));
                    buf_ += ':';
                    printValue(item, verb, depth + 1);
                }
            }
        } else if (const value::AnyMap* m = v.AsAnyMap()) {
            // Pointers are sorted, so the map keeps its own order and no pair is copied.
            std::vector<const std::pair<Value, Value>*> sorted;
            for (const auto& e : m->entries) sorted.push_back(&e);
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](auto* x, auto* y) { return keyLess(x->first, y->first); });
            for (auto* e : sorted) entry(e->first, e->second);
        }
        buf_ += f_.sharpV ? '}' : ']';
        return;
    }
    if (v.IsList()) {
        // Bytes 104 and 105 print as hi under %s but as [104 105] under %d or %v, which go on to
        // the element loop.
        if ((verb == 's' || verb == 'q' || verb == 'x' || verb == 'X') && t->elem &&
            t->elem->kind == GoKind::Uint8) {
            return fmtBytes(v, verb);
        }
        const value::List* list = v.AsList();
        if (f_.sharpV) {
            buf_ += t->name;
            if (!list) {
                buf_ += "(nil)";
                return;
            }
            buf_ += '{';
            for (size_t i = 0; i < list->items.size(); ++i) {
                if (i) buf_ += ", ";
                printValue(list->items[i], verb, depth + 1);
            }
            buf_ += '}';
        } else {
            buf_ += '[';
            if (list) {
                for (size_t i = 0; i < list->items.size(); ++i) {
                    if (i) buf_ += ' ';
                    printValue(list->items[i], verb, depth + 1);
                }
            }
            buf_ += ']';
        }
        return;
    }
    if (v.IsObject()) {
        if (!v.AsObject()) {
            buf_ += "<nil>";
            return;
        }
        // Objects have no fields fmt could walk; any other verb is a mismatch.
        if (verb == 'v' || verb == 's') {
            // handleMethods has already served v and s unless erroring_ is set, so this prints the
            // operand inside a %!verb form.
            fmtS(v.AsObject()->String());
        } else {
            badVerb(verb, v);
        }
        return;
    }
    buf_ += '?';
    buf_ += t->name;
    buf_ += '?';
}

namespace {

// Reads decimal digits from i on and leaves i after them; isnum is false when there were none. The
// limit is checked before multiplying, so num cannot exceed 10 * 1000000 + 9. Past the limit i
// jumps to the end, so doPrintf finds no verb in %99999999d and writes %!(NOVERB).
int parsenum(std::string_view s, size_t& i, bool& isnum) {
    int num = 0;
    isnum = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        if (tooLarge(num)) {
            isnum = false;
            i = s.size();
            return 0;
        }
        num = num * 10 + (s[i] - '0');
        isnum = true;
    }
    return num;
}

// A width or precision operand (*): any integer that fits.
bool intFromArg(std::span<const Value> a, size_t& argNum, int& num) {
    bool isInt = false;
    num = 0;
    if (argNum < a.size()) {
        const Value& v = a[argNum];
        if (v.IsInteger()) {
            if (v.type()->IsSigned()) {
                int64_t n = v.AsInt();
                // Negative values pass, as a width uses them for left alignment. The bound makes
                // the narrowing to int and a later negation lossless.
                isInt = n >= -1000000 && n <= 1000000;
                if (isInt) num = static_cast<int>(n);
            } else {
                uint64_t n = v.AsUint();
                isInt = n <= 1000000;
                if (isInt) num = static_cast<int>(n);
            }
        }
        // Consumed even when unusable, so the operands after it keep their places.
        ++argNum;
    }
    return isInt;
}

}  // namespace

namespace {
// parseArgNumber / argNumber: an explicit operand index [n].
struct ArgIndex {
    // Stays set for the rest of the format and switches off the EXTRA report, which relies on
    // operands being used in order.
    bool reordered = false;
    bool goodArgNum = true;
};

// Moves argNum to the operand named by [n], counting from 1: [2] sets it to 1 and advances i by 3.
// The result says whether a number was read, so [3] with two operands returns true, yet clears
// goodArgNum and leaves argNum alone.
bool argNumber(std::string_view format, size_t& i, size_t& argNum, size_t numArgs, ArgIndex& st) {
    if (i >= format.size() || format[i] != '[') return false;
    st.reordered = true;
    std::string_view rest = format.substr(i);
    bool ok = false;
    int index = 0;
    // Without a closing bracket, just the [ is skipped.
    size_t wid = 1;
    if (rest.size() >= 3) {
        for (size_t j = 1; j < rest.size(); ++j) {
            if (rest[j] == ']') {
                size_t k = 1;
                bool isnum;
                int n = parsenum(rest.substr(0, j), k, isnum);
                // k stops at the first character that is not a digit, so [2x] ends with k at 2 and
                // j at 3 and is refused, as is [].
                if (!isnum || k != j) {
                    wid = j + 1;
                    ok = false;
                } else {
                    index = n - 1;
                    wid = j + 1;
                    ok = true;
                }
                break;
            }
        }
    }
    if (ok && index >= 0 && static_cast<size_t>(index) < numArgs) {
        argNum = static_cast<size_t>(index);
        i += wid;
        return true;
    }
    st.goodArgNum = false;
    i += wid;
    return ok;
}
}  // namespace

// Copies literal text and, at a percent sign, reads flags, index, width, precision, index and verb
// in that order before handing the operand to printArg. argNum moves on by one for an operand
// used. Problems are written into the output instead of being returned.
void Printer::doPrintf(std::string_view format, std::span<const Value> a) {
    size_t end = format.size();
    size_t argNum = 0;
    bool afterIndex = false;
    ArgIndex st;
    for (size_t i = 0; i < end;) {
        st.goodArgNum = true;
        size_t lasti = i;
        while (i < end && format[i] != '%') ++i;
        if (i > lasti) buf_.append(format.substr(lasti, i - lasti));
        if (i >= end) break;
        ++i;
        f_ = Flags{};
        bool simpleDone = false;
        for (; i < end; ++i) {
            char c = format[i];
            bool isFlag = true;
            switch (c) {
                case '#': f_.sharp = true; break;
                // A 0 after - is ignored and a - cancels an earlier 0, as padding on the right
                // must be spaces.
                case '0': f_.zero = !f_.minus; break;
                case '+': f_.plus = true; break;
                case '-':
                    f_.minus = true;
                    f_.zero = false;
                    break;
                case ' ': f_.space = true; break;
                default: isFlag = false;
            }
            if (isFlag) continue;
            // Short path for a lowercase verb with no width, precision or index, such as %d. If
            // the operands have run out, the path below writes the MISSING form.
            if (c >= 'a' && c <= 'z' && argNum < a.size()) {
                if (c == 'v') {
                    // For v, # and + move to flags of their own, so the number formatters do not
                    // add a prefix or sign because of them.
                    f_.sharpV = f_.sharp;
                    f_.sharp = false;
                    f_.plusV = f_.plus;
                    f_.plus = false;
                }
                printArg(a[argNum], static_cast<char32_t>(c));
                ++argNum;
                ++i;
                simpleDone = true;
            }
            break;
        }
        if (simpleDone) continue;

        afterIndex = argNumber(format, i, argNum, a.size(), st);
        if (i < end && format[i] == '*') {
            ++i;
            f_.widPresent = intFromArg(a, argNum, wid_);
            if (!f_.widPresent) buf_ += "%!(BADWIDTH)";
            // A negative width means left alignment: -5 with 42 gives 42 and three spaces. The 0
            // flag is cleared too, or those would be zeros.
            if (wid_ < 0) {
                wid_ = -wid_;
                f_.minus = true;
                f_.zero = false;
            }
            afterIndex = false;
        } else {
            wid_ = parsenum(format, i, f_.widPresent);
            // An index has to stand right before a * or the verb. In %[1]5d the width comes
            // between, so the output is %!d(BADINDEX).
            if (afterIndex && f_.widPresent) st.goodArgNum = false;
        }
        if (i + 1 < end && format[i] == '.') {
            ++i;
            if (afterIndex) st.goodArgNum = false;
            afterIndex = argNumber(format, i, argNum, a.size(), st);
            if (i < end && format[i] == '*') {
                ++i;
                f_.precPresent = intFromArg(a, argNum, prec_);
                // A negative precision counts as a bad one, and clearing precPresent lets the verb
                // use its default.
                if (prec_ < 0) {
                    prec_ = 0;
                    f_.precPresent = false;
                }
                if (!f_.precPresent) buf_ += "%!(BADPREC)";
                afterIndex = false;
            } else {
                prec_ = parsenum(format, i, f_.precPresent);
                // A point with no digits means precision 0, so %.f of 2.7 gives 3.
                if (!f_.precPresent) {
                    prec_ = 0;
                    f_.precPresent = true;
                }
            }
        }
        // The operand index may also follow a width: %[2]*[1]d with 7 and 3 takes width 3 from the
        // second operand and prints 7 after two spaces.
        if (!afterIndex) afterIndex = argNumber(format, i, argNum, a.size(), st);
        if (i >= end) {
            buf_ += "%!(NOVERB)";
            break;
        }
        // The cast keeps bytes from 0x80 up from turning negative. Those are decoded, so an error
        // names the whole rune.
        char32_t verb = static_cast<unsigned char>(format[i]);
        size_t size = 1;
        if (verb >= 0x80) {
            text::Rune d = text::DecodeRune(format.substr(i));
            verb = d.rune;
            size = d.width;
        }
        i += size;
        // Tested before the index and operand checks, so %% works even when no operands are left.
        if (verb == '%') {
            buf_ += '%';
        } else if (!st.goodArgNum) {
            buf_ += "%!";
            writeRune(verb);
            buf_ += "(BADINDEX)";
        } else if (argNum >= a.size()) {
            buf_ += "%!";
            writeRune(verb);
            buf_ += "(MISSING)";
        } else {
            if (verb == 'v') {
                f_.sharpV = f_.sharp;
                f_.sharp = false;
                f_.plusV = f_.plus;
                f_.plus = false;
            }
            printArg(a[argNum], verb);
            ++argNum;
        }
    }
    // Reports unused operands: %d with 1 and 2 gives 1%!(EXTRA int=2). Flags are cleared so the
    // last verb's layout does not carry over.
    if (!st.reordered && argNum < a.size()) {
        f_ = Flags{};
        buf_ += "%!(EXTRA ";
        for (size_t k = argNum; k < a.size(); ++k) {
            if (k > argNum) buf_ += ", ";
            if (a[k].IsNil()) {
                buf_ += "<nil>";
            } else {
                buf_ += a[k].type()->name;
                buf_ += '=';
                printArg(a[k], 'v');
            }
        }
        buf_ += ')';
    }
}

// A space goes between two operands just when neither is a string: "a", 1, 2, "b" gives a1 2b.
void Printer::doPrint(std::span<const Value> a) {
    bool prevString = false;
    for (size_t i = 0; i < a.size(); ++i) {
        bool isString = a[i].IsString();
        if (i > 0 && !isString && !prevString) buf_ += ' ';
        f_ = Flags{};
        printArg(a[i], 'v');
        prevString = isString;
    }
}

// Separates operands whatever their kind, unlike doPrint, and writes the newline even with no
// operands.
void Printer::doPrintln(std::span<const Value> a) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (i > 0) buf_ += ' ';
        f_ = Flags{};
        printArg(a[i], 'v');
    }
    buf_ += '\n';
}

}  // namespace ostra::tmpl::fmtimpl

namespace ostra::tmpl {

using fmtimpl::keyLess;
using fmtimpl::Printer;

// Adds to what out already holds. format must not view out's own storage, since appending may move
// it.
void AppendSprintf(std::string& out, std::string_view format, std::span<const Value> args) {
    Printer(out).doPrintf(format, args);
}

void AppendSprint(std::string& out, std::span<const Value> args) { Printer(out).doPrint(args); }

void AppendSprintln(std::string& out, std::span<const Value> args) { Printer(out).doPrintln(args); }

// Shares keyLess with the printing of general maps, so entries sorted here come in the same key
// order as in printed output.
void SortKeys(std::vector<std::pair<Value, Value>>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& x, const auto& y) { return keyLess(x.first, y.first); });
}

std::string Sprintf(std::string_view format, std::span<const Value> args) {
    std::string out;
    AppendSprintf(out, format, args);
    return out;
}

std::string Quote(std::string_view s) {
    std::string out;
    text::AppendQuote(out, s);
    return out;
}

}  // namespace ostra::tmpl
