/*
 * Turns JSON text into template values in one forward pass without recursion. decodeJson runs a
 * Decoder over the input: decodeAll reads one value and accepts only blanks after it, while
 * value() keeps the unfinished arrays and objects on a stack of its own and calls helpers for
 * strings, numbers, literals and keys. They share one position, which each helper leaves just past
 * what it read. When one fails, the position is at the offending byte, from which the error text
 * is made. A number out of range does not end the pass; the first such error is saved for the
 * caller.
 */
#include <string>
#include <string_view>
#include <vector>

#include "internal/strconv/strconv.hpp"
#include "internal/strconv/unicode.hpp"
#include "internal/strconv/utf8.hpp"
#include "internal/template/func.hpp"
#include "internal/template/funcs/convert.hpp"
#include "internal/template/funcs/json.hpp"
#include "internal/template/funcs/text.hpp"

namespace ostra::tmpl::funcs {

namespace types = value::types;

namespace {

// Go's quoting of an offending byte in syntax errors.
std::string quoteChar(unsigned char c) {
    // Both quote characters are spelled out here because the general path below quotes with double
    // quotes, where the other one needs the backslash.
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    std::string s;
    // The byte is taken as the code point of the same number, so 0xE9 becomes U+00E9 and the
    // message stays valid UTF-8. The double quotes that Quote puts around it are then swapped for
    // single ones.
    strconv::AppendRune(s, c);
    std::string q = Quote(s);
    return "'" + q.substr(1, q.size() - 2) + "'";
}

// Decodes one document: the position and the saved error are not reset, so each input needs a new
// Decoder. It holds only a view, so the text must outlive it.
class Decoder {
public:
    explicit Decoder(std::string_view in) : in_(in) {}

    Result<Value> decodeAll() {
        Value v = OSTRA_TRY(value());
        skipSpace();
        // Anything but blanks after the value is an error: "1 2" fails at the 2.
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

    // Counts open containers: 10000 nested arrays are accepted and the bracket of the next one
    // fails.
    static constexpr size_t kMaxDepth = 10000;

    // At the end of the input Go's scanner steps one more blank: inside a number or a
    // literal that is an invalid character, anywhere else the input just ended.
    std::unexpected<Error> syntax(std::string_view context, bool blankAtEnd = false) {
        // "[1" reports that the input ended, but "tru" reports an invalid character ' ' in literal
        // true, because literal() sets blankAtEnd.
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

    // The zero returned at the end matches none of the characters that callers test for, so they
    // need no bounds check of their own. A real zero byte is told apart in syntax(), which looks
    // at the position.
    char peek() const { return pos_ < in_.size() ? in_[pos_] : '\0'; }
    bool more() const { return pos_ < in_.size(); }

    // Containers being filled, innermost last; iterative so that nesting as deep as Go
    // allows cannot exhaust the stack.
    struct Open {
        Value container;
        std::string key;  // objects: the key of the value being read
    };

    // The outer loop reads a value or opens a container; the inner loop stores what is finished.
    // For [1,{"a":2}] the list opens and takes 1, the comma leads to the object, which takes 2
    // under its key. Its closing brace makes the object the finished value, the list takes it, and
    // the last bracket leaves the stack empty, so the list is returned.
    Result<Value> value() {
        std::vector<Open> open;
        while (true) {
            skipSpace();
            // The context is not used here: at the end of the input syntax() gives the text for
            // input that ended.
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
                // A container with contents stays open and its first value is read by the next
                // outer turn; an object needs its key before that. An empty one is finished at
                // once and is stored below like a scalar.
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
                    // A repeated key replaces the earlier value: {"a":1,"a":2} keeps 2. The
                    // moved-from key is not read again, since key() assigns a new one before the
                    // next value.
                    top.container.AsMap()->entries.insert_or_assign(std::move(top.key),
                                                                    std::move(done));
                } else {
                    top.container.AsList()->items.push_back(std::move(done));
                }
                skipSpace();
                // After a comma another entry must follow. In "[1,]" the outer loop meets the
                // bracket where a value should begin and fails; in an object key() fails for want
                // of a quote.
                if (peek() == ',') {
                    ++pos_;
                    if (object) OSTRA_CHECK(key(top));
                    break;
                }
                if (peek() == (object ? '}' : ']')) {
                    ++pos_;
                    // Taken before pop_back, which destroys top. The next inner turn stores the
                    // container in its parent, or returns it if there is none.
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

    // The caller has matched the first letter, so the comparison starts at the second. Only the
    // word itself is read: in "truex" the x is left for the caller, which rejects it.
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

    // Gives 0 to 15 for a hex digit of either case, and -1 for other characters.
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
            // Each digit moves the earlier ones up by four bits: 00e9 runs through 0, 0, 14 and
            // 233.
            r = r * 16 + h;
        }
        return r;
    }

    // Starts at the opening quote and ends just past the closing one, with escapes resolved and
    // broken UTF-8 replaced.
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
            // JSON wants control characters escaped, so a raw newline or tab is an error. The byte
            // is unsigned, or bytes from 0x80 up could count as negative and fail here too.
            if (c < 0x20) return syntax("in string literal");
            if (c == '\\') {
                ++pos_;
                if (!more()) return syntax("");
                char e = in_[pos_];
                switch (e) {
                    case '"':
                    case '\\':
                    case '/':
                        out += e;
                        ++pos_;
                        break;
                    case 'b':
                        out += '\b';
                        ++pos_;
                        break;
                    case 'f':
                        out += '\f';
                        ++pos_;
                        break;
                    case 'n':
                        out += '\n';
                        ++pos_;
                        break;
                    case 'r':
                        out += '\r';
                        ++pos_;
                        break;
                    case 't':
                        out += '\t';
                        ++pos_;
                        break;
                    case 'u': {
                        ++pos_;
                        int r = OSTRA_TRY(hex4());
                        if (r >= 0xD800 && r < 0xDC00) {
                            // A high surrogate pairs with a following "\uDC00".."\uDFFF".
                            if (pos_ + 1 < in_.size() && in_[pos_] == '\\' &&
                                in_[pos_ + 1] == 'u') {
                                size_t save = pos_;
                                pos_ += 2;
                                int lo = OSTRA_TRY(hex4());
                                if (lo >= 0xDC00 && lo < 0xE000) {
                                    strconv::AppendRune(
                                        out, static_cast<char32_t>(0x10000 + ((r - 0xD800) << 10) +
                                                                   (lo - 0xDC00)));
                                    break;
                                }
                                pos_ = save;
                            }
                            strconv::AppendRune(out, strconv::kRuneError);
                        } else {
                            strconv::AppendRune(out, static_cast<char32_t>(r));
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
            strconv::Rune d = strconv::DecodeRune(in_.substr(pos_));
            // The width tells a broken byte from a real U+FFFD in the text, which is three bytes
            // long. Broken bytes are replaced one at a time.
            if (d.rune == strconv::kRuneError && d.width == 1) {
                strconv::AppendRune(out, strconv::kRuneError);
            } else {
                out += in_.substr(pos_, d.width);
            }
            pos_ += d.width;
        }
    }

    // Checks JSON's number grammar byte by byte before converting, so ParseFloat sees only text of
    // that form.
    Result<Value> number() {
        size_t start = pos_;
        auto digit = [&] { return more() && in_[pos_] >= '0' && in_[pos_] <= '9'; };
        if (peek() == '-') {
            ++pos_;
            if (!digit()) return syntax("in numeric literal", true);
        }
        // A leading zero stands alone: "01" ends after the 0 and the caller then rejects the 1.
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
        auto f = strconv::ParseFloat(lit, 64);
        // The grammar has been checked, so what fails here is a number such as 1e999. Returning
        // nil and not an error lets the rest be read, where a syntax error may still turn up.
        if (!f) {
            if (saved_.empty()) {
                saved_ = "json: cannot unmarshal number " + std::string(lit) +
                         " into Go value of type float64";
            }
            return nilValue();
        }
        return Value::Float(f.value);
    }
};

}  // namespace

Result<Value> decodeJson(std::string_view in, std::string& rangeError) {
    Decoder d(in);
    auto v = d.decodeAll();
    // Set on each call, also after a syntax error, and left empty when no number was out of range.
    rangeError = d.savedError();
    return v;
}

}  // namespace ostra::tmpl::funcs
