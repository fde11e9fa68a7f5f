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
    std::vector<const void*> stack;

    void newline(std::string& out, size_t depth) {
        out += '\n';
        for (size_t i = 0; i < depth; ++i) out += indent;
    }

    // Go starts looking for cycles only when nesting is deep.
    Result<void> enter(const void* p, const Value& v) {
        if (stack.size() > 1000) {
            for (const void* q : stack) {
                if (q == p) {
                    return fail("json: unsupported value: encountered a cycle via " + v.type()->name);
                }
            }
        }
        stack.push_back(p);
        return {};
    }

    Result<void> encode(std::string& out, const Value& v) {
        OSTRA_CHECK(checkBytes(out.size()));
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
        } else if (v.IsList()) {
            const auto& items = v.AsList()->items;
            OSTRA_CHECK(enter(v.AsList(), v));
            out += '[';
            for (size_t i = 0; i < items.size(); ++i) {
                if (i) out += ',';
                if (!indent.empty()) newline(out, stack.size());
                OSTRA_CHECK(encode(out, items[i]));
            }
            if (!indent.empty() && !items.empty()) newline(out, stack.size() - 1);
            out += ']';
            stack.pop_back();
        } else if (v.IsMap()) {
            const auto& entries = v.AsMap()->entries;
            OSTRA_CHECK(enter(v.AsMap(), v));
            out += '{';
            bool first = true;
            for (const auto& [k, item] : entries) {
                if (!first) out += ',';
                first = false;
                if (!indent.empty()) newline(out, stack.size());
                appendString(out, k, escapeHTML);
                out += indent.empty() ? ":" : ": ";
                OSTRA_CHECK(encode(out, item));
            }
            if (!indent.empty() && !entries.empty()) newline(out, stack.size() - 1);
            out += '}';
            stack.pop_back();
        } else if (v.IsObject()) {
            OSTRA_CHECK(encodeObject(out, v));
        } else {
            return fail("json: unsupported type: " + t->name);
        }
        return {};
    }

    // Values that only templates make: times and versions marshal as text, certificate
    // pairs as objects of their fields; other structs have no exported fields.
    Result<void> encodeObject(std::string& out, const Value& v) {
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
        std::vector<std::pair<std::string, const Value*>> fields;
        for (const char* name : {"Cert", "Key"}) {
            if (const Value* f = o->Field(name)) fields.emplace_back(name, f);
        }
        Value m = Value::MakeMap(types::MapStringAny);
        for (const auto& [name, f] : fields) m.AsMap()->entries.emplace(name, *f);
        return encode(out, m);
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
        Value v = OSTRA_TRY(value(0));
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

    Result<Value> value(size_t depth) {
        skipSpace();
        if (!more()) return syntax("");
        char c = in_[pos_];
        if (c == '{' || c == '[') {
            if (depth + 1 > kMaxDepth) return syntax("exceeded max depth");
            return c == '{' ? object(depth + 1) : array(depth + 1);
        }
        if (c == '"') return Value::String(OSTRA_TRY(string()));
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        if (c == 't') return literal("true", Value::Bool(true));
        if (c == 'f') return literal("false", Value::Bool(false));
        if (c == 'n') return literal("null", Value());
        return syntax("looking for beginning of value");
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

    Result<Value> object(size_t depth) {
        ++pos_;
        Value out = Value::MakeMap(types::MapStringAny);
        skipSpace();
        if (peek() == '}') {
            ++pos_;
            return out;
        }
        while (true) {
            skipSpace();
            if (peek() != '"') return syntax("looking for beginning of object key string");
            std::string key = OSTRA_TRY(string());
            skipSpace();
            if (peek() != ':') return syntax("after object key");
            ++pos_;
            Value item = OSTRA_TRY(value(depth));
            out.AsMap()->entries.insert_or_assign(std::move(key), std::move(item));
            skipSpace();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return out;
            }
            return syntax("after object key:value pair");
        }
    }

    Result<Value> array(size_t depth) {
        ++pos_;
        std::vector<Value> items;
        skipSpace();
        if (peek() == ']') {
            ++pos_;
            return Value::MakeList(std::move(items), types::SliceAny);
        }
        while (true) {
            items.push_back(OSTRA_TRY(value(depth)));
            skipSpace();
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return Value::MakeList(std::move(items), types::SliceAny);
            }
            return syntax("after array element");
        }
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
            return Value();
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
        return Value();
    });
    add("mustFromJson", {types::String}, true, [](Args a) -> Result<Value> {
        Decoder d(a[0].AsString());
        Value v = OSTRA_TRY(d.decodeAll());
        if (!d.savedError().empty()) return fail(d.savedError());
        return v;
    });
}

}  // namespace ostra::tmpl::funcs
