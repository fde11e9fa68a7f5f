// Values -> YAML text with the Go writer's choices: how each kind of value becomes a scalar,
// which text needs quotes, key order, and where the block structure goes.

#include <algorithm>
#include <cmath>

#include "internal/bigstack/bigstack.hpp"
#include "internal/strconv/base64.hpp"
#include "internal/yaml/emitter.hpp"
#include "internal/yaml/keyorder.hpp"
#include "internal/yaml/resolve.hpp"
#include "internal/yaml/tree.hpp"
#include "internal/yaml/yaml.hpp"

namespace ostra::yaml {
namespace {

using detail::Emitter;
using detail::Parent;
using detail::ScalarInfo;
using detail::Style;
using value::Value;

// Well-formed means exactly what detail::Runes decodes without U+FFFD: the lead bytes C0, C1 and
// F5 to FF never pass, nor does a stray continuation byte. One bad byte anywhere makes stringForm
// treat the whole string as binary.
bool validUtf8(std::string_view s) {
    size_t i = 0, n = s.size();
    auto cont = [&](size_t k) {
        // The bounds test comes first, so a sequence cut off by the end of the string fails here
        // instead of reading past it.
        return k < n && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80;
    };
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
        } else if (c >= 0xC2 && c <= 0xDF && cont(i + 1)) {
            i += 2;
        } else if (c >= 0xE0 && c <= 0xEF && cont(i + 1) && cont(i + 2)) {
            unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
            // After E0 a second byte below A0 would be an overlong form of a code point under
            // U+0800; after ED one from A0 up would encode a surrogate, U+D800 to U+DFFF.
            if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return false;
            i += 3;
        } else if (c >= 0xF0 && c <= 0xF4 && cont(i + 1) && cont(i + 2) && cont(i + 3)) {
            unsigned char c1 = static_cast<unsigned char>(s[i + 1]);
            // F0 with a second byte below 90 is overlong for a code point under U+10000, and F4
            // with 90 or more lies beyond U+10FFFF.
            if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90)) return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

// Base64 in lines of 70 characters, each ending in a line break once there is more than one.
std::string encodeBase64(std::string_view s) {
    std::string enc = strconv::Base64Encode(s);
    constexpr size_t lineLen = 70;
    // 72 encoded characters give 72 / 70 + 1 = 2, so the result is 70 characters, a break, 2
    // characters and a break. The breaks then make stringForm pick the literal style. At an exact
    // multiple of 70 the count is one too high, which only reserves a spare byte.
    size_t lines = enc.size() / lineLen + 1;
    if (lines <= 1) return enc;
    std::string out;
    out.reserve(enc.size() + lines);
    for (size_t i = 0; i < enc.size(); i += lineLen) {
        out.append(enc, i, lineLen);
        out += '\n';
    }
    return out;
}

// ^[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\.[0-9_]*)?$ : YAML 1.1 sexagesimal, quoted for old
// readers.
bool isBase60Float(std::string_view s) {
    if (s.empty()) return false;
    char c = s[0];
    if (!(c == '+' || c == '-' || (c >= '0' && c <= '9')) || s.find(':') == std::string_view::npos)
        return false;
    size_t i = 0, n = s.size();
    auto digit = [&](size_t k) { return k < n && s[k] >= '0' && s[k] <= '9'; };
    if (s[i] == '+' || s[i] == '-') ++i;
    if (!digit(i)) return false;
    ++i;
    while (i < n && (digit(i) || s[i] == '_')) ++i;
    int groups = 0;
    while (i < n && s[i] == ':') {
        ++i;
        // Two digits are tried before one, and no backtracking is needed: a digit left over after
        // a group could match nothing that may follow it. "12:30:45" passes; in "1:75" the 7 is
        // taken alone, the 5 stops the loop and the final i == n test fails.
        if (digit(i) && s[i] <= '5' && digit(i + 1)) {
            i += 2;
        } else if (digit(i)) {
            i += 1;
        } else {
            return false;
        }
        ++groups;
    }
    if (groups == 0) return false;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && (digit(i) || s[i] == '_')) ++i;
    }
    return i == n;
}

// The match is exact in case, so "yes" and "YES" are caught but "yES" is not.
bool isOldBool(std::string_view s) {
    static constexpr std::string_view words[] = {"y",  "Y",   "yes", "Yes", "YES", "on",
                                                 "On", "ON",  "n",   "N",   "no",  "No",
                                                 "NO", "off", "Off", "OFF"};
    return std::find(std::begin(words), std::end(words), s) != std::end(words);
}

// The text must be final before info is computed from it. stringForm leaves info at its defaults,
// so whoever calls it has to run AnalyzeScalar before the form reaches the emitter.
struct ScalarForm {
    std::string text;
    std::string tag;
    Style style = Style::Plain;
    ScalarInfo info;
};

ScalarForm stringForm(std::string s) {
    ScalarForm f;
    bool canUsePlain = true;
    if (!validUtf8(s)) {
        // canUsePlain stays true here: the tag already says what the text is, so short base64
        // needs no quotes.
        f.tag = "!!binary";
        s = encodeBase64(s);
    } else {
        canUsePlain = detail::ResolvesToStr(s) && !(isBase60Float(s) || isOldBool(s));
    }
    // The line break test comes before the plain test, so multi-line text asks for the literal
    // style even when it would resolve to something other than a string.
    if (s.find('\n') != std::string::npos) {
        f.style = Style::Literal;
    } else if (canUsePlain) {
        f.style = Style::Plain;
    } else {
        f.style = Style::DoubleQuoted;
    }
    f.text = std::move(s);
    return f;
}

// The scalar a non-collection value prints as.
ScalarForm scalarForm(const Value& v) {
    ScalarForm f;
    if (v.IsNil()) {
        f.text = "null";
    } else if (v.IsBool()) {
        f.text = v.AsBool() ? "true" : "false";
    } else if (v.IsFloat()) {
        double d = v.AsFloat();
        if (std::isnan(d)) {
            f.text = ".nan";
        } else if (std::isinf(d)) {
            f.text = d > 0 ? ".inf" : "-.inf";
        } else {
            // The width matters because a float32 0.1 widened to double is 0.10000000149011612 at
            // 64-bit precision.
            value::AppendFloat(f.text, d, v.kind() == value::GoKind::Float32 ? 32 : 64);
        }
    } else if (v.IsInteger()) {
        // Unsigned values are read separately because those above the int64 maximum do not fit
        // AsInt.
        f.text = v.type()->IsSigned() ? std::to_string(v.AsInt()) : std::to_string(v.AsUint());
    } else if (v.IsString()) {
        f = stringForm(v.AsString());
    } else {
        // Values only templates make print through their text form.
        f = stringForm(value::FormatDefault(v));
    }
    f.info = detail::AnalyzeScalar(f.text);
    return f;
}

// A plain "<<" key reads back as a merge key. The Go writer prints the text "<<" plain (its
// resolver calls it text), so a quoted "<<" key comes back as a merge; keep it quoted.
ScalarForm keyForm(ScalarForm f) {
    if (f.tag.empty() && f.text == "<<") f.style = Style::DoubleQuoted;
    return f;
}

bool isCollection(const Value& v) { return v.IsList() || v.IsMap() || v.IsAnyMap(); }

// Typed nil slices and maps print as empty collections, as in Go.
bool isEmptyCollection(const Value& v) {
    if (v.IsList()) return !v.AsList() || v.AsList()->items.empty();
    if (v.IsMap()) return !v.AsMap() || v.AsMap()->entries.empty();
    if (v.IsAnyMap()) return !v.AsAnyMap() || v.AsAnyMap()->entries.empty();
    return false;
}

// Good for one document: Run moves the text out of the emitter, and a failure leaves depth_ raised
// and the output partial. node recurses through textMap or anyMap and then pair, so the call stack
// grows with the nesting.
class Encoder {
public:
    Result<std::string> Run(const Value& v) {
        OSTRA_CHECK(node(v, Parent::Document, false, nullptr));
        e_.EndDocument();
        return std::move(e_.out());
    }

private:
    // form is a key's scalar already worked out by the caller, and null means work it out from v.
    // With a form, v is only asked whether it is a collection, which is why textMap can pass an
    // empty Value.
    Result<void> node(const Value& v, Parent parent, bool simpleKey, const ScalarForm* form) {
        if (!isCollection(v)) {
            if (form) {
                e_.Scalar(form->text, form->tag, form->style, form->info, parent, simpleKey);
            } else {
                ScalarForm f = scalarForm(v);
                e_.Scalar(f.text, f.tag, f.style, f.info, parent, simpleKey);
            }
            return {};
        }
        // Scalars return before this, so only collections count, empty ones included: 10000 nested
        // levels pass and the next one fails.
        if (++depth_ > detail::kMaxDepth) {
            return fail("yaml: exceeded max depth of " + std::to_string(detail::kMaxDepth));
        }
        if (isEmptyCollection(v)) {
            if (v.IsList()) {
                e_.EmptySequence(parent);
            } else {
                e_.EmptyMapping(parent);
            }
        } else if (v.IsList()) {
            e_.BeginBlock(parent);
            for (const Value& item : v.AsList()->items) {
                e_.SequenceItem();
                OSTRA_CHECK(node(item, Parent::SequenceItem, false, nullptr));
            }
            e_.EndBlock();
        } else if (v.IsMap()) {
            OSTRA_CHECK(textMap(*v.AsMap(), parent));
        } else {
            OSTRA_CHECK(anyMap(*v.AsAnyMap(), parent, v.kind() == value::GoKind::Struct));
        }
        --depth_;
        return {};
    }

    Result<void> textMap(const value::Map& m, Parent parent) {
        e_.BeginBlock(parent);
        for (const MapEntry* en : KeyOrder(m)) {
            ScalarForm kf = keyForm(stringForm(en->first));
            // stringForm does not fill info, and pair reads info.multiline to choose the key's
            // layout.
            kf.info = detail::AnalyzeScalar(kf.text);
            OSTRA_CHECK(pair(Value(), &kf, en->second));
        }
        e_.EndBlock();
        return {};
    }

    // A record's fields keep their order, as the Go writer keeps a struct's.
    Result<void> anyMap(const value::AnyMap& m, Parent parent, bool record) {
        std::vector<size_t> order(m.entries.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // Indices are sorted rather than entries, since the map is const. Each SortKey points at
        // its key inside m.entries, and runes are filled for strings alone because KeyLess reads
        // them only when both keys are strings.
        if (!record) {
            std::vector<detail::SortKey> keys;
            keys.reserve(m.entries.size());
            for (const auto& [k, v] : m.entries) {
                detail::SortKey sk;
                sk.v = &k;
                if (k.IsString()) sk.runes = detail::Runes(k.AsString());
                keys.push_back(std::move(sk));
            }
            std::stable_sort(order.begin(), order.end(),
                             [&](size_t a, size_t b) { return detail::KeyLess(keys[a], keys[b]); });
        }
        e_.BeginBlock(parent);
        for (size_t i : order) {
            const Value& k = m.entries[i].first;
            if (isCollection(k)) {
                OSTRA_CHECK(pair(k, nullptr, m.entries[i].second));
            } else {
                ScalarForm kf = keyForm(scalarForm(k));
                OSTRA_CHECK(pair(k, &kf, m.entries[i].second));
            }
        }
        e_.EndBlock();
        return {};
    }

    // One key and its value; a key prints as a simple key when it is a single-line scalar of at
    // most 128 bytes (tag included) or an empty collection.
    Result<void> pair(const Value& key, const ScalarForm* kf, const Value& val) {
        bool simple;
        if (kf) {
            // An untagged key of 128 bytes on one line still prints as "key:", while one of 129
            // takes the "?" form.
            simple = !kf->info.multiline && kf->tag.size() + kf->text.size() <= 128;
        } else {
            simple = isEmptyCollection(key);
        }
        e_.MappingKey();
        if (simple) {
            OSTRA_CHECK(node(key, Parent::MappingKey, true, kf));
            e_.SimpleValue();
        } else {
            e_.ComplexKey();
            OSTRA_CHECK(node(key, Parent::MappingKey, false, kf));
            e_.ComplexValue();
        }
        return node(val, Parent::MappingValue, false, nullptr);
    }

    Emitter e_;
    int depth_ = 0;
};

// Whether v nests collections deeper than limit, found without recursion.
bool deeperThan(const Value& v, int limit) {
    std::vector<std::pair<const Value*, int>> stack{{&v, 0}};
    while (!stack.empty()) {
        auto [cur, depth] = stack.back();
        stack.pop_back();
        // Empty collections are not counted here, though node counts them, so the encoder may go
        // one level deeper than limit.
        if (!isCollection(*cur) || isEmptyCollection(*cur)) continue;
        if (++depth > limit) return true;
        if (cur->IsList()) {
            for (const Value& item : cur->AsList()->items) stack.emplace_back(&item, depth);
        } else if (cur->IsMap()) {
            for (const auto& [k, item] : cur->AsMap()->entries) stack.emplace_back(&item, depth);
        } else {
            for (const auto& [k, item] : cur->AsAnyMap()->entries) {
                // Keys of this kind of map can be collections themselves and so add depth; the
                // text keys of the other kind cannot.
                stack.emplace_back(&k, depth);
                stack.emplace_back(&item, depth);
            }
        }
    }
    return false;
}

}  // namespace

Result<std::string> Encode(const Value& v) {
    Encoder enc;
    if (!deeperThan(v, 1000)) return enc.Run(v);
    // The error is stored in advance: it is what the caller gets if the closure never runs, and
    // otherwise the closure overwrites it.
    Result<std::string> out = fail("yaml: cannot make a stack for a document this deep");
    if (!bigstack::Run([&] { out = enc.Run(v); })) return out;
    return out;
}

}  // namespace ostra::yaml
