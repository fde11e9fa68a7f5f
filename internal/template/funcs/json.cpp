// JSON with Go's encoding rules (sorted keys, HTML-safe escaping, Go's number forms) and
// a decoder that gives Go's values (numbers are float64) and Go's syntax errors.
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "internal/template/funcs/convert.hpp"
#include "internal/template/funcs/groups_a.hpp"
#include "internal/template/funcs/text.hpp"

namespace ostra::tmpl::funcs {

namespace types = value::types;

namespace {

using Args = std::span<const Value>;
constexpr char kHex[] = "0123456789abcdef";

void appendString(std::string& out, std::string_view s, bool escapeHTML) {
    out += '"';
    while (!s.empty()) {
        unsigned char c = static_cast<unsigned char>(s[0]);
        if (c < 0x80) {
            s.remove_prefix(1);
            if (c >= 0x20 && c != '"' && c != '\\' && (!escapeHTML || (c != '<' && c != '>' && c != '&'))) {
                out += static_cast<char>(c);
                continue;
            }
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default:
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
            }
            continue;
        }
        text::Decoded d = text::decodeRune(s);
        if (d.rune == text::kRuneError && d.size == 1) {
            out += "\\ufffd";
        } else if (d.rune == 0x2028 || d.rune == 0x2029) {
            // Line and paragraph separators break JavaScript string literals.
            out += d.rune == 0x2028 ? "\\u2028" : "\\u2029";
        } else {
            out += s.substr(0, d.size);
        }
        s.remove_prefix(d.size);
    }
    out += '"';
}

Result<void> appendFloat(std::string& out, double f, int bits) {
    if (std::isnan(f) || std::isinf(f)) {
        std::string text;
        value::AppendFloat(text, f, bits);
        return fail("json: unsupported value: " + text);
    }
    double abs = std::fabs(f);
    bool exp = false;
    if (abs != 0) {
        if (bits == 64) {
            exp = abs < 1e-6 || abs >= 1e21;
        } else {
            exp = static_cast<float>(abs) < 1e-6f || static_cast<float>(abs) >= 1e21f;
        }
    }
    char buf[400];
    auto fmt = exp ? std::chars_format::scientific : std::chars_format::fixed;
    auto res = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(f), fmt)
                          : std::to_chars(buf, buf + sizeof buf, f, fmt);
    std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
    size_t n = s.size();
    // e-07 → e-7, as Go writes it.
    if (exp && n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
        out.append(s.substr(0, n - 2));
        out += s[n - 1];
    } else {
        out.append(s);
    }
    return {};
}

struct Encoder {
    bool escapeHTML = true;
    std::string indent;  // empty: compact

    // An open list or map; iterative so that deep nesting cannot exhaust the stack.
    struct Open {
        Value container;
        size_t index = 0;  // lists
        std::map<std::string, Value, std::less<>>::const_iterator next, end;  // maps
    };
    std::vector<Open> open;

    void newline(std::string& out, size_t depth) {
        out += '\n';
        for (size_t i = 0; i < depth; ++i) out += indent;
    }

    Result<void> encode(std::string& out, const Value& root) {
        OSTRA_CHECK(item(out, root));
        while (!open.empty()) {
            OSTRA_CHECK(checkBytes(out.size()));
            Open& top = open.back();
            bool isList = top.container.IsList();
            const Value* next = nullptr;
            bool first = false;
            if (isList) {
                const auto& items = top.container.AsList()->items;
                if (top.index < items.size()) {
                    first = top.index == 0;
                    next = &items[top.index++];
                }
            } else if (top.next != top.end) {
                first = top.next == top.container.AsMap()->entries.begin();
                next = &top.next->second;
            }
            if (!next) {
                bool empty = top.container.Size() == 0;
                open.pop_back();
                if (!indent.empty() && !empty) newline(out, open.size());
                out += isList ? ']' : '}';
                continue;
            }
            if (!first) out += ',';
            if (!indent.empty()) newline(out, open.size());
            if (!isList) {
                appendString(out, top.next->first, escapeHTML);
                out += indent.empty() ? ":" : ": ";
                ++top.next;
            }
            Value v = *next;  // the reference may not survive push_back
            OSTRA_CHECK(item(out, v));
        }
        return {};
    }

    // Writes a scalar, or opens a container for the loop above.
    Result<void> item(std::string& out, const Value& v) {
        if (v.IsNilish()) {
            out += "null";
            return {};
        }
        const value::Type* t = v.type();
        if (v.IsBool()) {
            out += v.AsBool() ? "true" : "false";
        } else if (t->IsSigned()) {
            out += std::to_string(v.AsInt());
        } else if (t->IsUnsigned()) {
            out += std::to_string(v.AsUint());
        } else if (v.IsFloat()) {
            OSTRA_CHECK(appendFloat(out, v.AsFloat(), t == types::Float32 ? 32 : 64));
        } else if (v.IsString()) {
            appendString(out, v.AsString(), escapeHTML);
        } else if (v.IsList() || v.IsMap()) {
            // Go starts looking for cycles only when nesting is deep.
            if (open.size() > 1000) {
                const void* id = v.IsList() ? static_cast<const void*>(v.AsList())
                                            : static_cast<const void*>(v.AsMap());
                for (const Open& o : open) {
                    const void* other = o.container.IsList() ? static_cast<const void*>(o.container.AsList())
                                                             : static_cast<const void*>(o.container.AsMap());
                    if (other == id) {
                        return fail("json: unsupported value: encountered a cycle via " + t->name);
                    }
                }
            }
            Open o{v, 0, {}, {}};
            if (v.IsMap()) {
                o.next = v.AsMap()->entries.begin();
                o.end = v.AsMap()->entries.end();
            }
            out += v.IsList() ? '[' : '{';
            open.push_back(std::move(o));
        } else if (v.IsObject()) {
            OSTRA_CHECK(object(out, v));
        } else {
            return fail("json: unsupported type: " + t->name);
        }
        return {};
    }

    // Values that only templates make: times and versions marshal as text, certificate
    // pairs as objects of their fields; other structs have no exported fields.
    Result<void> object(std::string& out, const Value& v) {
        const value::Object* o = v.AsObject();
        const value::Type* t = v.type();
        if (t->name == "time.Time") {
            if (const value::Method* m = t->FindMethod("Format")) {
                Value layout = Value::String("2006-01-02T15:04:05.999999999Z07:00");
                Value s = OSTRA_TRY(m->call(v, std::span<const Value>(&layout, 1)));
                appendString(out, s.AsString(), escapeHTML);
                return {};
            }
        }
        if (t->kind != value::GoKind::Struct) {
            appendString(out, o->String(), escapeHTML);
            return {};
        }
        Value fields = Value::MakeMap(types::MapStringAny);
        for (const char* name : {"Cert", "Key"}) {
            if (const Value* f = o->Field(name)) fields.AsMap()->entries.emplace(name, *f);
        }
        return item(out, fields);
    }
};

Result<std::string> marshal(const Value& v, bool escapeHTML, std::string indent) {
    Encoder e;
    e.escapeHTML = escapeHTML;
    e.indent = std::move(indent);
    std::string out;
    OSTRA_CHECK(e.encode(out, v));
    OSTRA_CHECK(checkBytes(out.size()));
    return out;
}

// Go's quoting of an offending byte in syntax errors.
std::string quoteChar(unsigned char c) {
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    std::string s;
    text::appendRune(s, c);
    std::string q = Quote(s);
    return "'" + q.substr(1, q.size() - 2) + "'";
}

class Decoder {
public:
    explicit Decoder(std::string_view in) : in_(in) {}

    Result<Value> decodeAll() {
        Value v = OSTRA_TRY(value());
        skipSpace();
        if (pos_ < in_.size()) return syntax("after top-level value");
        return v;
    }

    // A number that fits no float64 is decoded as nil and reported here, after the
    // rest of the document has been read.
    const std::string& savedError() const { return saved_; }

private:
    std::string_view in_;
    size_t pos_ = 0;
    std::string saved_;

    static constexpr size_t kMaxDepth = 10000;

    // At the end of the input Go's scanner steps one more blank: inside a number or a
    // literal that is an invalid character, anywhere else the input just ended.
    std::unexpected<Error> syntax(std::string_view context, bool blankAtEnd = false) {
        if (pos_ >= in_.size() && !blankAtEnd) return fail("unexpected end of JSON input");
        unsigned char c = pos_ < in_.size() ? static_cast<unsigned char>(in_[pos_]) : ' ';
        return fail("invalid character " + quoteChar(c) + " " + std::string(context));
    }

    void skipSpace() {
        while (pos_ < in_.size() &&
               (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r')) {
            ++pos_;
        }
    }

    char peek() const { return pos_ < in_.size() ? in_[pos_] : '\0'; }
    bool more() const { return pos_ < in_.size(); }

    // Containers being filled, innermost last; iterative so that nesting as deep as Go
    // allows cannot exhaust the stack.
    struct Open {
        Value container;
        std::string key;  // objects: the key of the value being read
    };

    Result<Value> value() {
        std::vector<Open> open;
        while (true) {
            skipSpace();
            if (!more()) return syntax("");
            char c = in_[pos_];
            Value done;
            if (c == '{' || c == '[') {
                if (open.size() + 1 > kMaxDepth) return syntax("exceeded max depth");
                ++pos_;
                bool object = c == '{';
                open.push_back({object ? Value::MakeMap(types::MapStringAny)
                                       : Value::MakeList({}, types::SliceAny),
                                {}});
                skipSpace();
                if (peek() != (object ? '}' : ']')) {
                    if (object) OSTRA_CHECK(key(open.back()));
                    continue;
                }
                ++pos_;
                done = open.back().container;
                open.pop_back();
            } else if (c == '"') {
                done = Value::String(OSTRA_TRY(string()));
            } else if (c == '-' || (c >= '0' && c <= '9')) {
                done = OSTRA_TRY(number());
            } else if (c == 't') {
                done = OSTRA_TRY(literal("true", Value::Bool(true)));
            } else if (c == 'f') {
                done = OSTRA_TRY(literal("false", Value::Bool(false)));
            } else if (c == 'n') {
                done = OSTRA_TRY(literal("null", nilValue()));
            } else {
                return syntax("looking for beginning of value");
            }
            // Store the finished value, closing every container it completes.
            while (true) {
                if (open.empty()) return done;
                Open& top = open.back();
                bool object = top.container.IsMap();
                if (object) {
                    top.container.AsMap()->entries.insert_or_assign(std::move(top.key), std::move(done));
                } else {
                    top.container.AsList()->items.push_back(std::move(done));
                }
                skipSpace();
                if (peek() == ',') {
                    ++pos_;
                    if (object) OSTRA_CHECK(key(top));
                    break;
                }
                if (peek() == (object ? '}' : ']')) {
                    ++pos_;
                    done = top.container;
                    open.pop_back();
                    continue;
                }
                return syntax(object ? "after object key:value pair" : "after array element");
            }
        }
    }

    // An object key and its colon.
    Result<void> key(Open& o) {
        skipSpace();
        if (peek() != '"') return syntax("looking for beginning of object key string");
        o.key = OSTRA_TRY(string());
        skipSpace();
        if (peek() != ':') return syntax("after object key");
        ++pos_;
        return {};
    }

    Result<Value> literal(std::string_view word, Value v) {
        ++pos_;
        for (size_t i = 1; i < word.size(); ++i, ++pos_) {
            if (!more() || in_[pos_] != word[i]) {
                return syntax("in literal " + std::string(word) + " (expecting '" + word[i] + "')",
                              true);
            }
        }
        return v;
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Four hex digits after "\u"; -1 when they are not there (the caller reports).
    Result<int> hex4() {
        int r = 0;
        for (int i = 0; i < 4; ++i, ++pos_) {
            int h = more() ? hexValue(in_[pos_]) : -1;
            if (h < 0) return syntax("in \\u hexadecimal character escape");
            r = r * 16 + h;
        }
        return r;
    }

    Result<std::string> string() {
        ++pos_;
        std::string out;
        while (true) {
            if (!more()) return syntax("");
            unsigned char c = static_cast<unsigned char>(in_[pos_]);
            if (c == '"') {
                ++pos_;
                return out;
            }
            if (c < 0x20) return syntax("in string literal");
            if (c == '\\') {
                ++pos_;
                if (!more()) return syntax("");
                char e = in_[pos_];
                switch (e) {
                    case '"': case '\\': case '/': out += e; ++pos_; break;
                    case 'b': out += '\b'; ++pos_; break;
                    case 'f': out += '\f'; ++pos_; break;
                    case 'n': out += '\n'; ++pos_; break;
                    case 'r': out += '\r'; ++pos_; break;
                    case 't': out += '\t'; ++pos_; break;
                    case 'u': {
                        ++pos_;
                        int r = OSTRA_TRY(hex4());
                        if (r >= 0xD800 && r < 0xDC00) {
                            // A high surrogate pairs with a following "\uDC00".."\uDFFF".
                            if (pos_ + 1 < in_.size() && in_[pos_] == '\\' && in_[pos_ + 1] == 'u') {
                                size_t save = pos_;
                                pos_ += 2;
                                int lo = OSTRA_TRY(hex4());
                                if (lo >= 0xDC00 && lo < 0xE000) {
                                    text::appendRune(out, static_cast<char32_t>(
                                                              0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00)));
                                    break;
                                }
                                pos_ = save;
                            }
                            text::appendRune(out, text::kRuneError);
                        } else {
                            text::appendRune(out, static_cast<char32_t>(r));
                        }
                        break;
                    }
                    default: return syntax("in string escape code");
                }
                continue;
            }
            if (c < 0x80) {
                out += static_cast<char>(c);
                ++pos_;
                continue;
            }
            text::Decoded d = text::decodeRune(in_.substr(pos_));
            if (d.rune == text::kRuneError && d.size == 1) {
                text::appendRune(out, text::kRuneError);
            } else {
                out += in_.substr(pos_, d.size);
            }
            pos_ += d.size;
        }
    }

    Result<Value> number() {
        size_t start = pos_;
        auto digit = [&] { return more() && in_[pos_] >= '0' && in_[pos_] <= '9'; };
        if (peek() == '-') {
            ++pos_;
            if (!digit()) return syntax("in numeric literal", true);
        }
        if (peek() == '0') {
            ++pos_;
        } else {
            while (digit()) ++pos_;
        }
        if (peek() == '.') {
            ++pos_;
            if (!digit()) return syntax("after decimal point in numeric literal", true);
            while (digit()) ++pos_;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!digit()) return syntax("in exponent of numeric literal", true);
            while (digit()) ++pos_;
        }
        std::string_view lit = in_.substr(start, pos_ - start);
        auto f = parseFloat(lit);
        if (!f) {
            if (saved_.empty()) {
                saved_ = "json: cannot unmarshal number " + std::string(lit) +
                         " into Go value of type float64";
            }
            return nilValue();
        }
        return Value::Float(*f);
    }
};

}  // namespace

void registerJson(FuncTable& t) {
    const auto* A = types::Any;
    auto add = [&](std::string name, std::vector<const value::Type*> params, bool returnsError,
                   std::function<Result<Value>(Args)> f) {
        t.Add(Func{std::move(name), std::move(params), false, returnsError, std::move(f)});
    };
    auto str = [](Result<std::string> r) -> Result<Value> {
        if (!r) return std::unexpected(r.error());
        return Value::String(std::move(*r));
    };
    // The plain encoders give "" on error, except toRawJson, which fails like its must form.
    add("toJson", {A}, false, [](Args a) -> Result<Value> {
        return Value::String(marshal(a[0], true, "").value_or(""));
    });
    add("toPrettyJson", {A}, false, [](Args a) -> Result<Value> {
        return Value::String(marshal(a[0], true, "  ").value_or(""));
    });
    add("toRawJson", {A}, false, [str](Args a) { return str(marshal(a[0], false, "")); });
    add("mustToJson", {A}, true, [str](Args a) { return str(marshal(a[0], true, "")); });
    add("mustToPrettyJson", {A}, true, [str](Args a) { return str(marshal(a[0], true, "  ")); });
    add("mustToRawJson", {A}, true, [str](Args a) { return str(marshal(a[0], false, "")); });
    add("fromJson", {types::String}, false, [](Args a) -> Result<Value> {
        Decoder d(a[0].AsString());
        auto r = d.decodeAll();
        if (r) return *r;
        return nilValue();
    });
    add("mustFromJson", {types::String}, true, [](Args a) -> Result<Value> {
        Decoder d(a[0].AsString());
        Value v = OSTRA_TRY(d.decodeAll());
        if (!d.savedError().empty()) return fail(d.savedError());
        return v;
    });
}

}  // namespace ostra::tmpl::funcs
