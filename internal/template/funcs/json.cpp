// JSON with Go's encoding rules: sorted keys, HTML-safe escaping, Go's number forms.
#include <charconv>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/strconv/json.hpp"
#include "internal/template/funcs/convert.hpp"
#include "internal/template/funcs/json.hpp"
#include "internal/template/funcs/library.hpp"

namespace ostra::tmpl::funcs {

namespace types = value::types;

namespace {

using Args = std::span<const Value>;
// encoding/json always escapes U+2028 and U+2029; HTML escaping is the caller's choice.
void appendString(std::string& out, std::string_view s, bool escapeHTML) {
    strconv::AppendJSONString(out, s, {.html = escapeHTML, .lineSeparators = true});
}

// Picks plain or exponent form by size, then writes the shortest digits that read back as the same
// number. NaN and the infinities have no JSON form, so they fail before anything is added to out.
Result<void> appendFloat(std::string& out, double f, int bits) {
    if (std::isnan(f) || std::isinf(f)) {
        std::string text;
        value::AppendFloat(text, f, bits);
        return fail("json: unsupported value: " + text);
    }
    double abs = std::fabs(f);
    bool exp = false;
    // Zero is kept out of the test: it is below 1e-6 and would otherwise get an exponent.
    if (abs != 0) {
        if (bits == 64) {
            exp = abs < 1e-6 || abs >= 1e21;
        } else {
            // Compared in float precision because the float nearest to 1e-6 is slightly below the
            // double 1e-6; as doubles, that value would wrongly count as small and take the
            // exponent form.
            exp = static_cast<float>(abs) < 1e-6f || static_cast<float>(abs) >= 1e21f;
        }
    }
    // Plain form is used only for zero and from 1e-6 to below 1e21, so the text stays far shorter
    // than the buffer and to_chars cannot run out of room.
    char buf[400];
    auto fmt = exp ? std::chars_format::scientific : std::chars_format::fixed;
    // A 32-bit value is narrowed first so that its own shortest digits are written: 0.1 stays
    // "0.1" and does not become 0.10000000149011612.
    auto res = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(f), fmt)
                          : std::to_chars(buf, buf + sizeof buf, f, fmt);
    std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
    size_t n = s.size();
    // e-07 → e-7, as Go writes it.
    if (exp && n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
        // In "1e-07" the 'e' is at n - 4, so "1e-" is copied and then the "7". Large values need
        // no such step, as their exponents start at 21.
        out.append(s.substr(0, n - 2));
        out += s[n - 1];
    } else {
        out.append(s);
    }
    return {};
}

// Writes one value as JSON text. item() writes a scalar at once but only opens a list or map, and
// the loop in encode() then writes the contents of the innermost open one, an entry per turn.
struct Encoder {
    bool escapeHTML = true;
    std::string indent;  // empty: compact

    // An open list or map; iterative so that deep nesting cannot exhaust the stack.
    struct Open {
        Value container;
        size_t index = 0;                                                     // lists
        std::map<std::string, Value, std::less<>>::const_iterator next, end;  // maps
    };
    // Outermost container first; the size is also the indentation depth. It must be empty when
    // encode() starts, which marshal() ensures with a new Encoder for each call.
    std::vector<Open> open;

    void newline(std::string& out, size_t depth) {
        out += '\n';
        for (size_t i = 0; i < depth; ++i) out += indent;
    }

    // For {"a":[1,2]} item() writes "{" and opens the map. The next turn writes the key and opens
    // the list, two turns write "1" and ",2", and the last two turns close the list and the map.
    Result<void> encode(std::string& out, const Value& root) {
        OSTRA_CHECK(item(out, root));
        while (!open.empty()) {
            // Checked at every step and not just at the end, so output that grows too large stops
            // the walk early.
            OSTRA_CHECK(checkBytes(out.size()));
            Open& top = open.back();
            bool isList = top.container.IsList();
            const Value* next = nullptr;
            bool first = false;
            if (isList) {
                const auto& items = top.container.AsList()->items;
                if (top.index < items.size()) {
                    first = top.index == 0;
                    // The index moves on before the item is written, so when a nested container
                    // closes, its parent continues with the following item.
                    next = &items[top.index++];
                }
            } else if (top.next != top.end) {
                first = top.next == top.container.AsMap()->entries.begin();
                next = &top.next->second;
            }
            if (!next) {
                // Whatever is needed from top is read before pop_back destroys it. After the pop,
                // the stack size is the parent's depth, which lines the closing bracket up with
                // the line that opened it. An empty container stays on one line as [] or {}.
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
                // next still points at the value after this step, since advancing a map iterator
                // leaves the elements where they are.
                ++top.next;
            }
            Value v = *next;  // the reference may not survive push_back
            OSTRA_CHECK(item(out, v));
        }
        return {};
    }

    // Writes a scalar, or opens a container for the loop above.
    Result<void> item(std::string& out, const Value& v) {
        // Has to come first: the branches below use the type, and the container code follows list
        // and map pointers, without a null test.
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
                // Only containers that are still open count, so the same list may appear twice
                // side by side. A list that holds itself is opened 1001 times before the next
                // attempt fails here.
                for (const Open& o : open) {
                    const void* other = o.container.IsList()
                                            ? static_cast<const void*>(o.container.AsList())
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
                // In Go's layout notation this is RFC 3339 time: the nines print a fraction of up
                // to nine digits without trailing zeros, and Z07:00 prints Z for UTC or else the
                // offset.
                Value layout = Value::String("2006-01-02T15:04:05.999999999Z07:00");
                Value s = OSTRA_TRY(m->call(v, std::span<const Value>(&layout, 1)));
                appendString(out, s.AsString(), escapeHTML);
                return {};
            }
        }
        // Objects that are not structs, and times without a Format method that are not structs,
        // are written as their own text in quotes.
        if (t->kind != value::GoKind::Struct) {
            appendString(out, o->String(), escapeHTML);
            return {};
        }
        Value fields = Value::MakeMap(types::MapStringAny);
        // Just the fields that are present are copied, so a struct with neither is written as {}.
        for (const char* name : {"Cert", "Key"}) {
            if (const Value* f = o->Field(name)) fields.AsMap()->entries.emplace(name, *f);
        }
        // This only opens the map; the loop in encode() writes the fields after the return, from
        // the Value held in Open.
        return item(out, fields);
    }
};

Result<std::string> marshal(const Value& v, bool escapeHTML, std::string indent) {
    Encoder e;
    e.escapeHTML = escapeHTML;
    e.indent = std::move(indent);
    std::string out;
    OSTRA_CHECK(e.encode(out, v));
    // The loop checks before each step, so the text of the last step, or of a lone scalar for
    // which the loop does not run, is checked here.
    OSTRA_CHECK(checkBytes(out.size()));
    return out;
}

}  // namespace

void registerJson(FuncTable& t) {
    const auto* A = types::Any;
    // Wraps the text as a template value and passes an error on unchanged.
    auto str = [](Result<std::string> r) -> Result<Value> {
        if (!r) return std::unexpected(r.error());
        return Value::String(std::move(*r));
    };
    // The plain encoders give "" on error, except toRawJson, which fails like its must form.
    Define(t, "toJson", {A}, [](Args a) -> Result<Value> {
        return Value::String(marshal(a[0], true, "").value_or(""));
    });
    Define(t, "toPrettyJson", {A}, [](Args a) -> Result<Value> {
        return Value::String(marshal(a[0], true, "  ").value_or(""));
    });
    Define(t, "toRawJson", {A}, [str](Args a) { return str(marshal(a[0], false, "")); });
    Define(t, "mustToJson", {A}, {.returnsError = true},
           [str](Args a) { return str(marshal(a[0], true, "")); });
    Define(t, "mustToPrettyJson", {A}, {.returnsError = true},
           [str](Args a) { return str(marshal(a[0], true, "  ")); });
    Define(t, "mustToRawJson", {A}, {.returnsError = true},
           [str](Args a) { return str(marshal(a[0], false, "")); });
    // A number too large for a float64 leaves nil in its place: fromJson keeps the rest.
    Define(t, "fromJson", {types::String}, [](Args a) -> Result<Value> {
        // Filled but not looked at: [1, 1e999] gives a list of 1 and nil, while a syntax error
        // makes the whole result nil.
        std::string rangeError;
        auto r = decodeJson(a[0].AsString(), rangeError);
        if (r) return *r;
        return nilValue();
    });
    Define(t, "mustFromJson", {types::String}, {.returnsError = true}, [](Args a) -> Result<Value> {
        std::string rangeError;
        Value v = OSTRA_TRY(decodeJson(a[0].AsString(), rangeError));
        // Reached only when the syntax is valid, so a syntax error anywhere in the text wins over
        // a number out of range before it.
        if (!rangeError.empty()) return fail(rangeError);
        return v;
    });
}

}  // namespace ostra::tmpl::funcs
