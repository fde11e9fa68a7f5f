#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "internal/value/value.hpp"

namespace ostra::value {

void AppendFloat(std::string& out, double f, int bits) {
    if (std::isnan(f)) {
        out += "NaN";
        return;
    }
    if (std::isinf(f)) {
        out += f > 0 ? "+Inf" : "-Inf";
        return;
    }
    // Shortest round-trip digits, then Go's %g layout: exponent form when the decimal
    // exponent is below -4 or at least 6 (the rule for shortest precision).
    char buf[64];
    auto res = bits == 32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(f),
                                          std::chars_format::scientific)
                          : std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string_view sci(buf, res.ptr - buf);
    bool negative = false;
    if (!sci.empty() && sci[0] == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    size_t ePos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, ePos)) {
        if (c != '.') digits += c;
    }
    int exp = 0;
    std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+'), sci.data() + sci.size(), exp);
    if (negative) out += '-';
    if (digits == "0") {
        out += '0';
        return;
    }
    if (exp < -4 || exp >= 6) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += 'e';
        out += exp < 0 ? '-' : '+';
        int e = std::abs(exp);
        if (e < 10) out += '0';
        out += std::to_string(e);
        return;
    }
    if (exp < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exp - 1), '0');
        out += digits;
        return;
    }
    size_t intDigits = static_cast<size_t>(exp) + 1;
    if (digits.size() <= intDigits) {
        out += digits;
        out.append(intDigits - digits.size(), '0');
    } else {
        out.append(digits, 0, intDigits);
        out += '.';
        out.append(digits, intDigits);
    }
}

namespace {

// Go's fmt orders map keys: numbers numerically, strings by bytes, false before true,
// and, for mixed kinds, by kind.
bool keyLess(const Value& a, const Value& b) {
    if (a.kind() != b.kind()) {
        if (a.IsNil() != b.IsNil()) return a.IsNil();
        return a.kind() < b.kind();
    }
    if (a.IsNil()) return false;
    if (a.IsBool()) return !a.AsBool() && b.AsBool();
    if (a.type()->IsSigned()) return a.AsInt() < b.AsInt();
    if (a.type()->IsUnsigned()) return a.AsUint() < b.AsUint();
    if (a.IsFloat()) return a.AsFloat() < b.AsFloat();
    if (a.IsString()) return a.AsString() < b.AsString();
    return FormatDefault(a) < FormatDefault(b);
}

// Named types with a String method (time.Month, time.Duration, ...) print through it.
bool appendStringer(std::string& out, const Value& v) {
    if (v.type()->methods.empty()) return false;
    const Method* m = v.type()->FindMethod("String");
    if (!m || !m->params.empty() || m->variadic) return false;
    auto text = m->call(v, {});
    if (!text || !text->IsString()) return false;
    out += text->AsString();
    return true;
}

// The identity of a list or map, for finding containers that hold themselves.
const void* containerOf(const Value& v) {
    if (v.IsList()) return v.AsList();
    if (v.IsMap()) return v.AsMap();
    if (v.IsAnyMap()) return v.AsAnyMap();
    return nullptr;
}

void appendValue(std::string& out, const Value& v, std::vector<const void*>& path);

}  // namespace

void AppendDefault(std::string& out, const Value& v) {
    std::vector<const void*> path;
    appendValue(out, v, path);
}

namespace {

void appendValue(std::string& out, const Value& v, std::vector<const void*>& path) {
    if (v.IsNil()) {
        out += "<nil>";
        return;
    }
    if (appendStringer(out, v)) return;
    // A map or list that contains itself (set can make one) would print forever.
    const void* container = containerOf(v);
    if (container) {
        if (std::find(path.begin(), path.end(), container) != path.end()) {
            out += "<cycle>";
            return;
        }
        path.push_back(container);
    }
    struct Pop {
        std::vector<const void*>& path;
        bool active;
        ~Pop() {
            if (active) path.pop_back();
        }
    } pop{path, container != nullptr};
    switch (v.kind()) {
        case GoKind::Bool: out += v.AsBool() ? "true" : "false"; return;
        case GoKind::String: out += v.AsString(); return;
        case GoKind::Float32: AppendFloat(out, v.AsFloat(), 32); return;
        case GoKind::Float64: AppendFloat(out, v.AsFloat(), 64); return;
        default: break;
    }
    if (v.type()->IsSigned()) {
        out += std::to_string(v.AsInt());
        return;
    }
    if (v.type()->IsUnsigned()) {
        out += std::to_string(v.AsUint());
        return;
    }
    if (v.IsList()) {
        out += '[';
        if (const List* list = v.AsList()) {
            for (size_t i = 0; i < list->items.size(); ++i) {
                if (i) out += ' ';
                appendValue(out, list->items[i], path);
            }
        }
        out += ']';
        return;
    }
    if (v.IsMap()) {
        out += "map[";
        if (const Map* map = v.AsMap()) {
            bool first = true;
            for (const auto& [k, item] : map->entries) {
                if (!first) out += ' ';
                first = false;
                out += k;
                out += ':';
                appendValue(out, item, path);
            }
        }
        out += ']';
        return;
    }
    if (v.IsAnyMap()) {
        out += "map[";
        if (const AnyMap* map = v.AsAnyMap()) {
            std::vector<const std::pair<Value, Value>*> sorted;
            for (const auto& entry : map->entries) sorted.push_back(&entry);
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](auto* x, auto* y) { return keyLess(x->first, y->first); });
            for (size_t i = 0; i < sorted.size(); ++i) {
                if (i) out += ' ';
                appendValue(out, sorted[i]->first, path);
                out += ':';
                appendValue(out, sorted[i]->second, path);
            }
        }
        out += ']';
        return;
    }
    if (v.IsObject()) {
        if (const Object* object = v.AsObject()) {
            out += object->String();
        } else {
            out += "<nil>";
        }
        return;
    }
    out += "<nil>";
}

}  // namespace

std::string FormatDefault(const Value& v) {
    std::string out;
    AppendDefault(out, v);
    return out;
}

}  // namespace ostra::value
