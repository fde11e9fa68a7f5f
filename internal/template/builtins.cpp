// The engine's built-in functions (funcs.go): comparison, logic, len, index, slice, print,
// and the escapers.
#include <algorithm>
#include <cstdio>

#include "internal/template/exec.hpp"
#include "internal/template/printf/printf.hpp"
#include "internal/template/text.hpp"

namespace ostra::tmpl {

using value::GoKind;

// Stands for a parameter that takes the value as it is. It is recognised by address, so test for
// it with ==, and note that its kind is Struct although canBeNil in the executor lets it take nil.
const value::Type* const kReflectValue = value::types::Named("reflect.Value", GoKind::Struct);

namespace {

// Comparison classes: all widths of a number type share one, so an int8 and an int64 compare by
// value. Invalid covers nil as well as lists, maps, pointers and other types without a basic
// class.
enum class Kind { Invalid, Bool, Complex, Int, Float, String, Uint };

Kind basicKind(const Val& v) {
    if (!v.valid || v.v.IsNil()) return Kind::Invalid;
    const value::Type* t = v.v.type();
    if (t->kind == GoKind::Bool) return Kind::Bool;
    if (t->IsSigned()) return Kind::Int;
    if (t->IsUnsigned()) return Kind::Uint;
    if (t->IsFloat()) return Kind::Float;
    if (t->kind == GoKind::Complex64 || t->kind == GoKind::Complex128) return Kind::Complex;
    if (t->kind == GoKind::String) return Kind::String;
    return Kind::Invalid;
}

GoKind reflectKind(const Val& v) {
    return v.valid ? (v.iface ? GoKind::Interface : v.v.kind()) : GoKind::Invalid;
}

bool isNil(const Val& v) {
    if (!v.valid) return true;
    if (v.iface) return v.v.IsNil();
    return v.v.IsNilish();
}

// Go defines == on these three kinds only against nil, which eq settles through isNil before
// asking this.
bool comparable(const Val& v) {
    GoKind k = v.v.kind();
    return !(k == GoKind::Slice || k == GoKind::Map || k == GoKind::Func);
}

std::string sprintf(std::string_view format, std::initializer_list<Value> args) {
    return Sprintf(format, std::span<const Value>(args.begin(), args.size()));
}

Value typeName(const Val& v) { return Value::String(std::string(v.TypeName())); }

bool complexEq(const Val& a, const Val& b) {
    double ar, ai, br, bi;
    AsComplex(a.v, ar, ai);
    AsComplex(b.v, br, bi);
    return ar == br && ai == bi;
}

// eq: arg1 against each further argument, true when any is equal.
bool eq(Val arg1, std::span<Val> rest, std::string& err) {
    // Interfaces are opened first on both sides, so a map element of type interface {} holding 1
    // compares like a plain 1.
    arg1 = IndirectInterface(arg1);
    if (rest.empty()) {
        err = "missing argument for comparison";
        return false;
    }
    Kind k1 = basicKind(arg1);
    for (Val arg : rest) {
        arg = IndirectInterface(arg);
        Kind k2 = basicKind(arg);
        bool truth = false;
        if (k1 != k2) {
            // Signed against unsigned: the sign is tested before the cast, because -1 cast to
            // uint64_t is 18446744073709551615 and would equal the largest unsigned value.
            if (k1 == Kind::Int && k2 == Kind::Uint) {
                truth =
                    arg1.v.AsInt() >= 0 && static_cast<uint64_t>(arg1.v.AsInt()) == arg.v.AsUint();
            } else if (k1 == Kind::Uint && k2 == Kind::Int) {
                truth =
                    arg.v.AsInt() >= 0 && arg1.v.AsUint() == static_cast<uint64_t>(arg.v.AsInt());
            } else if (arg1.valid && arg.valid) {
                // A mismatch is an error only between two valid values. When one side is the
                // invalid Val, truth stays false and the next argument is tried.
                err = "incompatible types for comparison";
                return false;
            }
        } else {
            switch (k1) {
                case Kind::Bool: truth = arg1.v.AsBool() == arg.v.AsBool(); break;
                case Kind::Complex: truth = complexEq(arg1, arg); break;
                case Kind::Float: truth = arg1.v.AsFloat() == arg.v.AsFloat(); break;
                case Kind::Int: truth = arg1.v.AsInt() == arg.v.AsInt(); break;
                case Kind::String: truth = arg1.v.AsString() == arg.v.AsString(); break;
                case Kind::Uint: truth = arg1.v.AsUint() == arg.v.AsUint(); break;
                // Neither side is a basic type: nil, list, map, pointer, struct and the like.
                // Kinds must agree unless one side is absent; then nil equals only nil, and what
                // remains is compared in depth.
                case Kind::Invalid: {
                    GoKind r1 = reflectKind(arg1), r2 = reflectKind(arg);
                    if (!(r1 == r2 || r1 == GoKind::Invalid || r2 == GoKind::Invalid)) {
                        err = sprintf("non-comparable types %s: %v, %s: %v",
                                      {arg1.v, typeName(arg1), typeName(arg), arg.v});
                        return false;
                    }
                    if (isNil(arg1) || isNil(arg)) {
                        truth = isNil(arg) == isNil(arg1);
                    } else {
                        if (!comparable(arg)) {
                            err = sprintf("non-comparable type %s: %v", {arg.v, typeName(arg)});
                            return false;
                        }
                        truth = value::DeepEqual(arg1.v, arg.v);
                    }
                    break;
                }
            }
        }
        // The first match ends the loop, so later arguments go unchecked: eq 1 1 "a" is true,
        // while eq 1 "a" 1 stops with an error at the string.
        if (truth) return true;
    }
    return false;
}

// Strict order on basic values. A false result can also mean failure, so callers have to look at
// err, which must be empty on entry for le and CallBuiltin to tell the two apart.
bool lt(Val arg1, Val arg2, std::string& err) {
    arg1 = IndirectInterface(arg1);
    Kind k1 = basicKind(arg1);
    if (k1 == Kind::Invalid) {
        err = "invalid type for comparison";
        return false;
    }
    arg2 = IndirectInterface(arg2);
    Kind k2 = basicKind(arg2);
    if (k2 == Kind::Invalid) {
        err = "invalid type for comparison";
        return false;
    }
    if (k1 != k2) {
        if (k1 == Kind::Int && k2 == Kind::Uint) {
            // A negative int is below every unsigned value and is settled before the cast; -1
            // against unsigned 0 is true here, where a plain C++ comparison would convert -1 to a
            // huge number.
            return arg1.v.AsInt() < 0 || static_cast<uint64_t>(arg1.v.AsInt()) < arg2.v.AsUint();
        }
        if (k1 == Kind::Uint && k2 == Kind::Int) {
            return arg2.v.AsInt() >= 0 && arg1.v.AsUint() < static_cast<uint64_t>(arg2.v.AsInt());
        }
        err = "incompatible types for comparison";
        return false;
    }
    switch (k1) {
        case Kind::Bool:
        case Kind::Complex: err = "invalid type for comparison"; return false;
        case Kind::Float: return arg1.v.AsFloat() < arg2.v.AsFloat();
        case Kind::Int: return arg1.v.AsInt() < arg2.v.AsInt();
        case Kind::String: return arg1.v.AsString() < arg2.v.AsString();
        case Kind::Uint: return arg1.v.AsUint() < arg2.v.AsUint();
        default: return false;
    }
}

bool le(const Val& a, const Val& b, std::string& err) {
    // Leaves early on two outcomes: lt being true gives true, an error gives false. Otherwise eq
    // decides: for 2 and 2 lt is false and eq makes the result true.
    if (lt(a, b, err) || !err.empty()) return err.empty();
    Val rest[] = {b};
    return eq(a, rest, err);
}

// indexArg: an index within [0, cap].
bool indexArg(const Val& index, size_t cap, int64_t& out, std::string& err) {
    const Val& v = index;
    int64_t x;
    if (!v.valid || v.v.IsNil()) {
        err = "cannot index slice/array with nil";
        return false;
    }
    if (v.v.type()->IsSigned()) {
        x = v.v.AsInt();
    } else if (v.v.type()->IsUnsigned()) {
        // An unsigned value above the int64_t range turns negative in this cast, for example 2^63
        // becomes -2^63, and the range test below rejects it.
        x = static_cast<int64_t>(v.v.AsUint());
    } else {
        err = "cannot index slice/array with type " + v.v.type()->name;
        return false;
    }
    // x equal to cap is accepted because a slice bound may sit one past the last element; index()
    // must refuse that value itself.
    if (x < 0 || static_cast<uint64_t>(x) > cap) {
        err = "index out of range: " + std::to_string(x);
        return false;
    }
    out = x;
    return true;
}

bool isInterfaceType(const value::Type* t) { return t && t->kind == GoKind::Interface; }

// An element taken from a container, with the container's element type.
Val element(const Value& item, const value::Type* elem) {
    return isInterfaceType(elem) ? Val::Iface(item) : Val::Of(item);
}

// prepareArg: a map key converted to the key type.
bool prepareKey(const Val& key, const value::Type* keyType, Value& out, std::string& err) {
    // Only a map keyed by an interface can be asked for nil; the key is then an empty Value.
    if (!key.valid) {
        if (!isInterfaceType(keyType)) {
            err = "value is nil; should be of type " + keyType->name;
            return false;
        }
        out = Value();
        return true;
    }
    if (isInterfaceType(keyType) || key.v.type() == keyType) {
        out = key.v;
        return true;
    }
    // Integers convert between widths and signedness, so a template's int constant finds a key in
    // a map keyed by int64. Other types must match exactly.
    if (key.v.IsInteger() && keyType->IsInteger()) {
        out = key.v.type()->IsSigned() ? Value::Int(key.v.AsInt(), keyType)
                                       : Value::Uint(key.v.AsUint(), keyType);
        return true;
    }
    err = "value has type " + std::string(key.TypeName()) + "; should be " + keyType->name;
    return false;
}

// Applies the indexes from left to right, each to the result of the one before: index x 1 2 is
// x[1][2], and index x alone is x.
Val index(std::vector<Val>& args, std::string& err) {
    Val item = IndirectInterface(args[0]);
    if (!item.valid) {
        err = "index of untyped nil";
        return {};
    }
    for (size_t i = 1; i < args.size(); ++i) {
        Val idx = IndirectInterface(args[i]);
        if (item.iface && item.v.IsNil()) {
            err = "index of nil pointer";
            return {};
        }
        item = item.Concrete();
        const Value& v = item.v;
        if (v.IsList() || v.IsString()) {
            int64_t x;
            if (!indexArg(idx, v.Size(), x, err)) return {};
            // indexArg lets x equal the size, which is no element here.
            if (static_cast<size_t>(x) == v.Size()) {
                err = v.IsString() ? "reflect: string index out of range"
                                   : "reflect: slice index out of range";
                return {};
            }
            if (v.IsString()) {
                // A string yields a byte, not a rune: index "abc" 0 is the uint8 97.
                item = Val::Of(
                    Value::Uint(static_cast<unsigned char>(v.AsString()[x]), value::types::Uint8));
            } else {
                item = element(v.AsList()->items[static_cast<size_t>(x)], v.type()->elem);
            }
        } else if (v.IsMap() || v.IsAnyMap()) {
            Value key;
            if (!prepareKey(idx, v.type()->key, key, err)) return {};
            const Value* found = nullptr;
            if (v.IsMap()) {
                // These maps are looked up by string, so a key of another kind finds nothing, and
                // a null map pointer is treated as empty.
                if (v.AsMap() && key.IsString()) found = v.AsMap()->Find(key.AsString());
            } else if (v.AsAnyMap()) {
                found = v.AsAnyMap()->Find(key);
            }
            // A missing key is no error: as in Go it gives the zero value of the element type, so
            // a map of int answers 0.
            item = found ? element(*found, v.type()->elem) : ZeroOf(v.type()->elem);
        } else if (!item.valid) {
            err = "index of untyped nil";
            return {};
        } else {
            err = "can't index item of type " + std::string(item.TypeName());
            return {};
        }
    }
    return item;
}

Val slice(std::vector<Val>& args, std::string& err) {
    Val item = IndirectInterface(args[0]);
    if (!item.valid) {
        err = "slice of untyped nil";
        return {};
    }
    size_t n = args.size() - 1;
    if (n > 3) {
        err = "too many slice indexes: " + std::to_string(n);
        return {};
    }
    const Value& v = item.v;
    if (v.IsString()) {
        if (n == 3) {
            err = "cannot 3-index slice a string";
            return {};
        }
    } else if (!v.IsList()) {
        err = "can't slice item of type " + std::string(item.TypeName());
        return {};
    }
    size_t len = v.Size();
    // The defaults make slice x the whole of x and slice x 1 the tail from 1. With length 5, slice
    // x 1 3 sets idx to {1, 3, 0} and takes elements 1 and 2.
    int64_t idx[3] = {0, static_cast<int64_t>(len), 0};
    for (size_t i = 0; i < n; ++i) {
        if (!indexArg(args[i + 1], len, idx[i], err)) return {};
    }
    if (idx[0] > idx[1]) {
        err = "invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]);
        return {};
    }
    if (n == 3 && idx[1] > idx[2]) {
        err = "invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]);
        return {};
    }
    auto from = static_cast<size_t>(idx[0]), to = static_cast<size_t>(idx[1]);
    if (v.IsString()) return Val::Of(Value::String(v.AsString().substr(from, to - from)));
    std::vector<Value> items;
    // The elements are copied into a new list of the same type instead of sharing an array as Go
    // does; a null list leaves it empty.
    if (const value::List* list = v.AsList()) {
        items.assign(list->items.begin() + static_cast<ptrdiff_t>(from),
                     list->items.begin() + static_cast<ptrdiff_t>(to));
    }
    return Val::Of(Value::MakeList(std::move(items), v.type()));
}

Val length(const Val& arg, std::string& err) {
    // The argument is read without IndirectInterface, so an interface holding nil and an absent
    // value give different errors.
    if (arg.iface && arg.v.IsNil()) {
        err = "len of nil pointer";
        return {};
    }
    if (!arg.valid) {
        err = "reflect: call of reflect.Value.Type on zero Value";
        return {};
    }
    const Value& v = arg.v;
    if (v.IsList() || v.IsMap() || v.IsAnyMap() || v.IsString()) {
        return Val::Of(Value::Int(static_cast<int64_t>(v.Size())));
    }
    if (v.kind() == GoKind::Pointer && v.IsNilish()) {
        err = "len of nil pointer";
        return {};
    }
    err = "len of type " + v.type()->name;
    return {};
}

// The operands of print-like builtins, as interface {} values.
std::vector<Value> operands(const std::vector<Val>& args, size_t from) {
    // An absent value becomes an empty Value, so each operand keeps its place. printf passes from
    // = 1 to skip its format string, and from must not exceed the argument count.
    std::vector<Value> out;
    out.reserve(args.size() - from);
    for (size_t i = from; i < args.size(); ++i) out.push_back(args[i].valid ? args[i].v : Value());
    return out;
}

// evalArgs of the escapers: a lone string as is, otherwise fmt.Sprint of the printable values.
std::string escaperInput(const std::vector<Val>& args) {
    if (args.size() == 1 && args[0].valid && args[0].v.IsString()) return args[0].v.AsString();
    std::vector<Value> vals;
    for (const Val& a : args) {
        vals.push_back(a.valid && !a.v.IsNil() ? a.v : Value::String("<no value>"));
    }
    std::string s;
    AppendSprint(s, vals);
    return s;
}

// Works byte by byte, which keeps UTF-8 intact: lead and continuation bytes are all above 0x7F and
// take the default branch. A NUL byte becomes U+FFFD.
std::string htmlEscape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '\0': out += "\xEF\xBF\xBD"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string jsEscape(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            text::Rune d = text::DecodeRune(s.substr(i));
            if (text::IsPrint(d.rune)) {
                out.append(s.substr(i, d.width));
            } else {
                char buf[16];
                snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(d.rune));
                out += buf;
            }
            // The loop header adds the last one, so a three-byte rune advances by 2 here and by 1
            // there.
            i += d.width - 1;
            continue;
        }
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            case '"': out += "\\\""; break;
            case '<': out += "\\u003C"; break;
            case '>': out += "\\u003E"; break;
            case '&': out += "\\u0026"; break;
            case '=': out += "\\u003D"; break;
            default:
                if (c < ' ') {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

std::string queryEscape(std::string_view s) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        // Unsigned, because a negative char shifted right by 4 would index hex below its start.
        // Each byte of a multibyte rune is escaped alone, so U+00E9 becomes %C3%A9.
        unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '~') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

}  // namespace

Val IndirectInterface(const Val& v) {
    if (!v.iface) return v;
    if (v.v.IsNil()) return Val::Invalid();
    return Val::Of(v.v);
}

bool IsTrue(const Val& val, bool& ok) {
    ok = true;
    if (!val.valid) return false;
    const Value& v = val.v;
    // An interface is true as soon as it holds something, even 0 or an empty string. Truth and
    // walkIfOrWith therefore call IndirectInterface before coming here.
    if (val.iface) return !v.IsNil();
    switch (v.kind()) {
        case GoKind::Array:
        case GoKind::Map:
        case GoKind::Slice:
        case GoKind::String: return v.Size() > 0;
        case GoKind::Bool: return v.AsBool();
        case GoKind::Complex64:
        case GoKind::Complex128: {
            double re, im;
            AsComplex(v, re, im);
            return re != 0 || im != 0;
        }
        case GoKind::Chan:
        case GoKind::Func:
        case GoKind::Pointer:
        case GoKind::Interface: return !v.IsNilish();
        case GoKind::Float32:
        case GoKind::Float64: return v.AsFloat() != 0;
        case GoKind::Struct: return true;
        default: break;
    }
    if (v.IsInteger()) return v.type()->IsSigned() ? v.AsInt() != 0 : v.AsUint() != 0;
    ok = false;
    return false;
}

bool Truth(const Val& v) {
    bool ok;
    return IsTrue(IndirectInterface(v), ok);
}

// Used for a missing map key and for nil arguments. A null type is treated as interface {}, and a
// type not listed, such as a struct, also gives a nil interface.
Val ZeroOf(const value::Type* t) {
    if (!t || t->kind == GoKind::Interface) return Val::Iface(Value());
    if (t->kind == GoKind::Bool) return Val::Of(Value::Bool(false));
    if (t->IsSigned()) return Val::Of(Value::Int(0, t));
    if (t->IsUnsigned()) return Val::Of(Value::Uint(0, t));
    if (t->IsFloat()) return Val::Of(Value::Float(0, t));
    if (t->kind == GoKind::String) return Val::Of(Value::String(""));
    if (t->kind == GoKind::Slice || t->kind == GoKind::Map || t->kind == GoKind::Pointer) {
        return Val::Of(Value::NilOf(t));
    }
    return Val::Iface(Value());
}

// Dispatches a call whose argument count has been settled by the caller: args[0] and args[1] are
// read unchecked. err must be empty on entry, and the returned value means something only if it is
// still empty after.
Val CallBuiltin(Builtin b, std::vector<Val>& args, std::string& err) {
    switch (b) {
        case Builtin::Not: return Val::Of(Value::Bool(!Truth(args[0])));
        case Builtin::Len: return length(args[0], err);
        case Builtin::Index: return index(args, err);
        case Builtin::Slice: return slice(args, err);
        case Builtin::Print: {
            std::string s;
            AppendSprint(s, operands(args, 0));
            return Val::Of(Value::String(std::move(s)));
        }
        case Builtin::Println: {
            std::string s;
            AppendSprintln(s, operands(args, 0));
            return Val::Of(Value::String(std::move(s)));
        }
        case Builtin::Printf: {
            std::string s;
            AppendSprintf(s, args[0].v.AsString(), operands(args, 1));
            return Val::Of(Value::String(std::move(s)));
        }
        case Builtin::Eq: {
            bool r = eq(args[0], std::span<Val>(args).subspan(1), err);
            return Val::Of(Value::Bool(r));
        }
        case Builtin::Ne: {
            bool r = !eq(args[0], std::span<Val>(args).subspan(1), err);
            return Val::Of(Value::Bool(r));
        }
        case Builtin::Lt: return Val::Of(Value::Bool(lt(args[0], args[1], err)));
        case Builtin::Le: return Val::Of(Value::Bool(le(args[0], args[1], err)));
        case Builtin::Gt: {
            // a > b is the negation of a <= b. The err test is needed because le also returns
            // false on failure, which would otherwise turn into true.
            bool r = le(args[0], args[1], err);
            return Val::Of(Value::Bool(err.empty() && !r));
        }
        case Builtin::Ge: {
            bool r = lt(args[0], args[1], err);
            return Val::Of(Value::Bool(err.empty() && !r));
        }
        case Builtin::Html: return Val::Of(Value::String(htmlEscape(escaperInput(args))));
        case Builtin::Js: return Val::Of(Value::String(jsEscape(escaperInput(args))));
        case Builtin::Urlquery: return Val::Of(Value::String(queryEscape(escaperInput(args))));
        case Builtin::Call: {
            // Both branches set err: no value that reaches call here can be invoked, so what the
            // value is only decides the message.
            Val fn = IndirectInterface(args[0]);
            if (!fn.valid) {
                err = "call of nil";
            } else {
                err = "non-function of type " + std::string(fn.TypeName());
            }
            return {};
        }
        default: break;
    }
    err = "unreachable";
    return {};
}

}  // namespace ostra::tmpl
