// Validation of values against a JSON Schema held as parsed JSON.

#include "internal/schema/schema.hpp"

#include <re2/re2.h>

#include <cmath>
#include <map>
#include <nlohmann/json.hpp>

#include "internal/strconv/json.hpp"

namespace ostra::schema {

using nlohmann::json;
using value::Value;

// The parsed schema and its compiled patterns, keyed by pattern text. prepare fills the map while
// Parse runs; validation only reads both, and resolve hands out pointers into root, so root must
// not change after that.
struct Schema::Impl {
    json root;
    std::map<std::string, std::unique_ptr<RE2>, std::less<>> patterns;
};

namespace {

// A $ref cycle, or a schema that recurses with the document, stops here.
constexpr int kMaxDepth = 200;

std::string jsonQuote(std::string_view s) {
    std::string out;
    strconv::AppendJSONString(out, s, {});
    return out;
}

// A value as findings name it: scalars as JSON, containers by their kind.
std::string describe(const Value& v) {
    // The container tests keep a nilish list or mapping from being named null; it falls through to
    // its kind below.
    if (v.IsNilish() && !v.IsList() && !v.IsMap() && !v.IsAnyMap()) return "null";
    if (v.IsString()) return jsonQuote(v.AsString());
    if (v.IsBool()) return v.AsBool() ? "true" : "false";
    if (v.IsList()) return "a list";
    if (v.IsMap() || v.IsAnyMap()) return "a mapping";
    return value::FormatDefault(v);
}

std::string describe(const json& j) {
    if (j.is_string()) return jsonQuote(j.get<std::string>());
    return j.dump();
}

bool isObject(const Value& v) { return v.IsMap() || v.IsAnyMap(); }

bool isNumber(const Value& v) { return v.IsInteger() || v.IsFloat(); }

// The caller must have checked isNumber. The unsigned test relies on the unsigned kinds lying
// together in GoKind, from Uint to Uintptr.
double number(const Value& v) {
    if (v.IsFloat()) return v.AsFloat();
    bool isUnsigned = v.kind() >= value::GoKind::Uint && v.kind() <= value::GoKind::Uintptr;
    return isUnsigned ? static_cast<double>(v.AsUint()) : static_cast<double>(v.AsInt());
}

// The entries of a mapping with text keys (a general mapping's keys in their text form).
std::vector<std::pair<std::string, const Value*>> entries(const Value& v) {
    // The pointers lead into v, so the result must not outlive it. A mapping without data yields
    // no entries.
    std::vector<std::pair<std::string, const Value*>> out;
    if (v.IsMap() && v.AsMap()) {
        for (const auto& [k, item] : v.AsMap()->entries) out.emplace_back(k, &item);
    } else if (v.IsAnyMap() && v.AsAnyMap()) {
        for (const auto& [k, item] : v.AsAnyMap()->entries)
            out.emplace_back(value::FormatDefault(k), &item);
    }
    return out;
}

bool sameJSON(const Value& a, const Value& b);

// Compares a document value with a constant of the schema, as enum and const need. Numbers compare
// by value, so an integer 1 equals 1.0 in the schema.
bool sameJSON(const Value& v, const json& j) {
    if (j.is_null()) return v.IsNil();
    if (j.is_boolean()) return v.IsBool() && v.AsBool() == j.get<bool>();
    if (j.is_number()) return isNumber(v) && number(v) == j.get<double>();
    if (j.is_string()) return v.IsString() && v.AsString() == j.get<std::string>();
    if (j.is_array()) {
        if (!v.IsList()) return false;
        const auto& items = v.AsList() ? v.AsList()->items : std::vector<Value>{};
        if (items.size() != j.size()) return false;
        for (size_t i = 0; i < items.size(); ++i) {
            if (!sameJSON(items[i], j[i])) return false;
        }
        return true;
    }
    if (!isObject(v)) return false;
    auto fields = entries(v);
    // With equal sizes and distinct names, finding each field in j is enough; no second pass from
    // j to the fields is needed.
    if (fields.size() != j.size()) return false;
    for (const auto& [k, item] : fields) {
        auto it = j.find(k);
        if (it == j.end() || !sameJSON(*item, *it)) return false;
    }
    return true;
}

// Compares two document values, for uniqueItems. Each step settles the case where either side has
// that kind, so a mismatch such as a text against a list returns false early and only mappings can
// still be equal at the end.
bool sameJSON(const Value& a, const Value& b) {
    if (isNumber(a) || isNumber(b)) return isNumber(a) && isNumber(b) && number(a) == number(b);
    if (a.IsNilish() && !a.IsList() && !isObject(a))
        return b.IsNilish() && !b.IsList() && !isObject(b);
    if (a.IsBool() || b.IsBool()) return a.IsBool() && b.IsBool() && a.AsBool() == b.AsBool();
    if (a.IsString() || b.IsString())
        return a.IsString() && b.IsString() && a.AsString() == b.AsString();
    if (a.IsList() || b.IsList()) {
        if (!a.IsList() || !b.IsList()) return false;
        static const std::vector<Value> none;
        const auto& x = a.AsList() ? a.AsList()->items : none;
        const auto& y = b.AsList() ? b.AsList()->items : none;
        if (x.size() != y.size()) return false;
        for (size_t i = 0; i < x.size(); ++i) {
            if (!sameJSON(x[i], y[i])) return false;
        }
        return true;
    }
    if (!isObject(a) || !isObject(b)) return false;
    auto x = entries(a), y = entries(b);
    if (x.size() != y.size()) return false;
    // The index by key makes the comparison independent of the order in which the two mappings
    // hold their entries.
    std::map<std::string, const Value*> byKey(y.begin(), y.end());
    for (const auto& [k, item] : x) {
        auto it = byKey.find(k);
        if (it == byKey.end() || !sameJSON(*item, *it->second)) return false;
    }
    return true;
}

// A float with no fractional part passes as an integer: 3.0 does, 3.5 does not. A type name not
// listed here matches no value.
bool hasType(const Value& v, std::string_view type) {
    if (type == "object") return isObject(v);
    if (type == "array") return v.IsList();
    if (type == "string") return v.IsString();
    if (type == "boolean") return v.IsBool();
    if (type == "null") return v.IsNil();
    if (type == "number") return isNumber(v);
    if (type == "integer")
        return v.IsInteger() || (v.IsFloat() && std::nearbyint(v.AsFloat()) == v.AsFloat());
    return false;
}

const char* typeName(std::string_view type) {
    if (type == "object") return "a mapping";
    if (type == "array") return "a list";
    if (type == "string") return "a text";
    if (type == "boolean") return "a boolean";
    if (type == "null") return "null";
    if (type == "number") return "a number";
    if (type == "integer") return "an integer";
    // Reached for a type name that hasType does not know either, so this text ends up in the
    // "expected" message.
    return "a known type";
}

// Walks schema and value together and appends what it finds to out. validate calls
// validateKeywords, which passes the value to the method for its kind; those call validate again
// for children with depth + 1. All of them share one path, so each push_back before a descent
// needs its pop_back after it; add copies the path into the finding.
struct Validator {
    const Schema::Impl& impl;
    std::vector<Violation>& out;

    void add(const char* keyword, const InstancePath& path, std::string message,
             std::string hint = {}, Violation::Kind kind = Violation::Kind::Invalid) {
        out.push_back({kind, path, keyword, std::move(message), std::move(hint)});
    }

    // A boolean schema is fine here too, since find on anything but an object returns end().
    static std::string hintOf(const json& s) {
        auto it = s.find("description");
        return it != s.end() && it->is_string() ? it->get<std::string>() : std::string();
    }

    const json* resolve(const std::string& ref) const {
        if (ref == "#") return &impl.root;
        if (!ref.starts_with("#/")) return nullptr;
        try {
            // Drops the leading #, so "#/a/b" becomes the JSON pointer "/a/b".
            json::json_pointer pointer(ref.substr(1));
            return impl.root.contains(pointer) ? &impl.root.at(pointer) : nullptr;
        } catch (const json::exception&) {
            return nullptr;  // Parse has checked every reference; this is only a guard
        }
    }

    void validate(const json& s, const Value& v, InstancePath& path, int depth) {
        // Marks where this call's own findings begin, so that earlier ones in the shared list keep
        // their hints.
        size_t before = out.size();
        validateKeywords(s, v, path, depth);
        // A description explains what its $ref or alternatives failed to find here.
        if (out.size() == before) return;
        if (std::string hint = hintOf(s); !hint.empty()) {
            for (size_t i = before; i < out.size(); ++i) {
                // Findings of this call lie at path or below it, so equal length means this very
                // value; those of children are left alone. Inner calls finish first, so the
                // description nearest to the failure wins and outer ones only fill blanks.
                if (out[i].hint.empty() && out[i].path.size() == path.size()) out[i].hint = hint;
            }
        }
    }

    void validateKeywords(const json& s, const Value& v, InstancePath& path, int depth) {
        if (s.is_boolean()) {
            if (!s.get<bool>()) add("false", path, describe(v) + " is not allowed here");
            return;
        }
        if (!s.is_object()) return;
        // For a root schema {"$ref": "#"} the calls at depth 0 to 200 each follow the reference,
        // and the one at 201 adds this finding and returns, which unwinds the recursion.
        if (depth > kMaxDepth) {
            add("$ref", path, "the schema nests too deeply here");
            return;
        }
        // A reference does not replace its neighbours: the keywords beside it are still checked
        // afterwards, against the same value.
        if (auto it = s.find("$ref"); it != s.end() && it->is_string()) {
            if (const json* target = resolve(it->get<std::string>()))
                validate(*target, v, path, depth + 1);
        }
        if (auto it = s.find("type"); it != s.end()) {
            std::vector<std::string> types;
            if (it->is_string()) types.push_back(it->get<std::string>());
            if (it->is_array()) {
                for (const json& t : *it) {
                    if (t.is_string()) types.push_back(t.get<std::string>());
                }
            }
            // With no usable type name in the schema, every value passes this keyword.
            bool ok = types.empty();
            for (const auto& t : types) ok = ok || hasType(v, t);
            if (!ok) {
                std::string want;
                for (size_t i = 0; i < types.size(); ++i) {
                    // Three types read as "a text, a number or null": the comma goes before the
                    // second and " or " before the last.
                    if (i) want += i + 1 == types.size() ? " or " : ", ";
                    want += typeName(types[i]);
                }
                add("type", path, "expected " + want + ", found " + describe(v), hintOf(s));
                return;  // the other keywords would only repeat it
            }
        }
        if (auto it = s.find("enum"); it != s.end() && it->is_array()) {
            bool found = false;
            for (const json& option : *it) found = found || sameJSON(v, option);
            if (!found) {
                std::string options;
                for (size_t i = 0; i < it->size(); ++i)
                    options += (i ? ", " : "") + describe((*it)[i]);
                add("enum", path, describe(v) + " is not one of " + options, hintOf(s));
            }
        }
        if (auto it = s.find("const"); it != s.end() && !sameJSON(v, *it)) {
            add("const", path, describe(v) + " is not " + describe(*it), hintOf(s));
        }
        // Keywords for another kind of value are passed over, so a minimum has no effect on a
        // text.
        if (v.IsString()) validateText(s, v.AsString(), path);
        if (isNumber(v)) validateNumber(s, v, path);
        if (v.IsList()) validateList(s, v, path, depth);
        if (isObject(v)) validateObject(s, v, path, depth);
        for (const char* combinator : {"anyOf", "oneOf"}) {
            if (auto it = s.find(combinator); it != s.end() && it->is_array()) {
                // The string_view makes this a comparison of characters; two plain char pointers
                // would be compared by address. A schema with both keywords has both checked.
                validateAlternatives(*it, combinator == std::string_view("oneOf"), v, path, depth);
            }
        }
    }

    void validateText(const json& s, const std::string& text, const InstancePath& path) {
        if (auto it = s.find("pattern"); it != s.end() && it->is_string()) {
            auto re = impl.patterns.find(it->get<std::string>());
            // PartialMatch looks for the pattern anywhere in the text, so "b" accepts "abc"; a
            // pattern meant for the whole text needs its own ^ and $.
            if (re != impl.patterns.end() && !RE2::PartialMatch(text, *re->second)) {
                std::string hint = hintOf(s);
                add("pattern", path, jsonQuote(text) + " does not match " + it->get<std::string>(),
                    hint);
            }
        }
        if (auto it = s.find("format"); it != s.end() && it->is_string()) {
            const std::string& format = it->get_ref<const std::string&>();
            // Stays null when the text fits, and also for a format name not listed below, which
            // therefore accepts every text.
            const char* what = nullptr;
            if (format == "ipv4" && !IsIPv4(text)) what = "an IPv4 address";
            if (format == "ipv6" && !IsIPv6(text)) what = "an IPv6 address";
            if (format == "hostname" && !IsHostname(text)) what = "a host name";
            if (format == "email" && !IsEmail(text)) what = "an email address";
            if (what) add("format", path, jsonQuote(text) + " is not " + what, hintOf(s));
        }
    }

    void validateNumber(const json& s, const Value& v, const InstancePath& path) {
        // Both bounds are inclusive: with a minimum of 5, the value 5 passes and 4 is reported.
        double x = number(v);
        if (auto it = s.find("minimum"); it != s.end() && it->is_number() && x < it->get<double>())
            add("minimum", path, describe(v) + " is less than the minimum " + it->dump(),
                hintOf(s));
        if (auto it = s.find("maximum"); it != s.end() && it->is_number() && x > it->get<double>())
            add("maximum", path, describe(v) + " is more than the maximum " + it->dump(),
                hintOf(s));
    }

    void validateList(const json& s, const Value& v, InstancePath& path, int depth) {
        static const std::vector<Value> none;
        const auto& items = v.AsList() ? v.AsList()->items : none;
        // The parser stores a non-negative whole number as unsigned, so 2 sets a limit here while
        // 2.0 or -1 is ignored.
        if (auto it = s.find("minItems");
            it != s.end() && it->is_number_unsigned() && items.size() < it->get<uint64_t>()) {
            add("minItems", path,
                "expected at least " + it->dump() +
                    (it->get<uint64_t>() == 1 ? " item" : " items") + ", found " +
                    std::to_string(items.size()),
                hintOf(s));
        }
        if (auto it = s.find("uniqueItems"); it != s.end() && it->is_boolean() && it->get<bool>()) {
            bool reported = false;
            // Compares each item with those after it, which for 1000 distinct items means 499500
            // comparisons. The first repeated pair sets reported and ends both loops, so a list
            // gets at most one such finding.
            for (size_t i = 0; i < items.size() && !reported; ++i) {
                for (size_t j = i + 1; j < items.size() && !reported; ++j) {
                    if (sameJSON(items[i], items[j])) {
                        add("uniqueItems", path, describe(items[j]) + " appears more than once",
                            hintOf(s));
                        reported = true;
                    }
                }
            }
        }
        if (auto it = s.find("items"); it != s.end()) {
            for (size_t i = 0; i < items.size(); ++i) {
                // A list step has an empty key and an index from 0 up; a mapping step has its key
                // and index -1. DotPath tells them apart by the sign.
                path.push_back({"", static_cast<int64_t>(i)});
                validate(*it, items[i], path, depth + 1);
                path.pop_back();
            }
        }
    }

    void validateObject(const json& s, const Value& v, InstancePath& path, int depth) {
        auto fields = entries(v);
        if (auto it = s.find("required"); it != s.end() && it->is_array()) {
            for (const json& key : *it) {
                if (!key.is_string()) continue;
                bool present = false;
                // Only the key counts: one whose value is null is present. Each missing key gets a
                // finding of its own, placed at the mapping because the key has no path.
                for (const auto& f : fields) present = present || f.first == key.get<std::string>();
                if (!present)
                    add("required", path,
                        "missing required key " + jsonQuote(key.get<std::string>()), hintOf(s));
            }
        }
        const json* properties = nullptr;
        if (auto it = s.find("properties"); it != s.end() && it->is_object()) properties = &*it;
        const json* additional = nullptr;
        if (auto it = s.find("additionalProperties"); it != s.end()) additional = &*it;
        // A key listed in properties is checked against its own schema and never against
        // additionalProperties. For other keys, false reports the key as unknown, a schema or true
        // goes through validate, and an absent keyword accepts the key unchecked.
        for (const auto& [key, item] : fields) {
            path.push_back({key, -1});
            if (properties && properties->contains(key)) {
                // The contains test above is required, because operator[] on a const json must not
                // be given a missing key.
                validate((*properties)[key], *item, path, depth + 1);
            } else if (additional && additional->is_boolean() && !additional->get<bool>()) {
                unknownKey(key, properties, path);
            } else if (additional) {
                validate(*additional, *item, path, depth + 1);
            }
            path.pop_back();
        }
    }

    void unknownKey(const std::string& key, const json* properties, const InstancePath& path) {
        std::string best;
        // Starting at 3 with a strict comparison admits suggestions at distance 2 or less, and the
        // first name wins a tie. "prot" against "port" has distance 2, as a swap costs two edits,
        // and is suggested.
        size_t bestDistance = 3;
        std::string known;
        if (properties) {
            for (const auto& [name, _] : properties->items()) {
                known += (known.empty() ? "" : ", ") + name;
                size_t d = EditDistance(key, name);
                if (d < bestDistance) {
                    bestDistance = d;
                    best = name;
                }
            }
        }
        std::string message = "unknown key " + jsonQuote(key);
        if (!best.empty()) message += " (did you mean " + jsonQuote(best) + "?)";
        // The UnknownKey kind matters to validateAlternatives, which does not count such findings
        // as errors.
        add("additionalProperties", path, std::move(message),
            known.empty() ? "" : "known keys here: " + known, Violation::Kind::UnknownKey);
    }

    // Tries each option and reports at most one finding for the whole group. anyOf needs at least
    // one match and oneOf exactly one, which exactlyOne selects.
    void validateAlternatives(const json& options, bool exactlyOne, const Value& v,
                              InstancePath& path, int depth) {
        size_t matches = 0;
        std::vector<Violation> best;
        bool haveBest = false, bestWeak = false;
        for (const json& option : options) {
            std::vector<Violation> found;
            // Each option writes to its own list, so the failures of one branch do not reach out
            // when another branch matches. The path is shared and is back at its old length after
            // the call.
            Validator branch{impl, found};
            branch.validate(option, v, path, depth + 1);
            size_t errors = 0;
            bool weak = true;  // failed only a const or enum: says least about what was meant
            for (const auto& f : found) {
                // A branch whose findings are all unknown keys has no errors and so counts as a
                // match.
                if (f.kind != Violation::Kind::Invalid) continue;
                ++errors;
                weak = weak && (f.keyword == "const" || f.keyword == "enum");
            }
            if (errors == 0) {
                ++matches;
                continue;
            }
            // The branch that fails least explains best; then one that is not a mere constant;
            // then the first.
            bool better = !haveBest || found.size() < best.size() ||
                          (found.size() == best.size() && bestWeak && !weak);
            // With branches giving 3 findings, then 1 from a const, then 1 from a type, the first
            // is taken as the only one so far, the second because 1 is less than 3, and the third
            // because it ties with a weak one.
            if (better) {
                best = std::move(found);
                haveBest = true;
                bestWeak = weak;
            }
        }
        if (matches == 0 && haveBest) {
            // Reported at this value, where every alternative applies.
            const Violation& first = best.front();
            // Equal length means the branch failed on this value itself, so its message fits as it
            // stands. A failure further down would mislead at this path and gives way to the
            // general sentence; its hint is kept in both cases. best has a first element because
            // only a branch with an error is stored.
            bool here = first.path.size() == path.size();
            std::string message =
                here ? first.message : describe(v) + " does not match any of the allowed forms";
            out.push_back({Violation::Kind::Invalid, path,
                           here         ? first.keyword
                           : exactlyOne ? "oneOf"
                                        : "anyOf",
                           std::move(message), first.hint});
        } else if (exactlyOne && matches > 1) {
            add("oneOf", path, describe(v) + " matches more than one of the allowed forms");
        }
    }
};

// Whether j nests more than limit levels; looks no deeper than that.
bool deeperThan(const json& j, int limit) {
    if (!j.is_structured()) return false;
    // A container at limit 0 is already one level too many, even when empty. [[1]] exceeds a limit
    // of 1 but not of 2.
    if (limit == 0) return true;
    for (const json& item : j) {
        if (deeperThan(item, limit - 1)) return true;
    }
    return false;
}

// Compiles every pattern of the schema and checks that each $ref resolves.
Result<void> prepare(Schema::Impl& impl, const json& s, int depth) {
    // Each array or object level adds one to depth. This test also keeps kMaxDepth - depth from
    // going negative where it is passed to deeperThan below.
    if (depth > kMaxDepth) return fail("the schema nests too deeply");
    if (s.is_array()) {
        for (const json& item : s) OSTRA_CHECK(prepare(impl, item, depth + 1));
        return {};
    }
    if (!s.is_object()) return {};
    for (const auto& [key, item] : s.items()) {
        // The string test lets a property that happens to be called "pattern" and holds a schema
        // object go on to the recursion at the end.
        if (key == "pattern" && item.is_string()) {
            const std::string& text = item.get_ref<const std::string&>();
            // A pattern used in several places is compiled once and shared.
            if (impl.patterns.contains(text)) continue;
            RE2::Options options;
            // RE2 would otherwise log a bad pattern itself; here the error goes back to the caller
            // through fail.
            options.set_log_errors(false);
            auto re = std::make_unique<RE2>(text, options);
            if (!re->ok()) return fail("pattern " + jsonQuote(text) + ": " + re->error());
            impl.patterns.emplace(text, std::move(re));
        } else if (key == "$ref" && item.is_string()) {
            const std::string& ref = item.get_ref<const std::string&>();
            // Only references within this schema are accepted: "#" or a pointer after it. A
            // malformed pointer makes json_pointer throw, which counts as unresolved.
            bool ok = ref == "#" || (ref.starts_with("#/") && [&] {
                          try {
                              return impl.root.contains(json::json_pointer(ref.substr(1)));
                          } catch (const json::exception&) {
                              return false;
                          }
                      }());
            if (!ok) return fail("$ref " + jsonQuote(ref) + " does not name a part of this schema");
        } else if (key == "enum" || key == "const") {
            // Values, not schemas; their depth is bounded all the same, for printing them.
            if (deeperThan(item, kMaxDepth - depth)) return fail("the schema nests too deeply");
        } else {
            // Goes into every other key, known keyword or not, so patterns and references below
            // properties or items are reached; plain values return at once.
            OSTRA_CHECK(prepare(impl, item, depth + 1));
        }
    }
    return {};
}

}  // namespace

// The steps key a, index 2, key b give "a[2].b". The path of the document itself is empty and
// gives an empty text.
std::string DotPath(const InstancePath& path) {
    std::string out;
    for (const PathStep& step : path) {
        if (step.index >= 0) {
            out += "[" + std::to_string(step.index) + "]";
        } else {
            if (!out.empty()) out += '.';
            out += step.key;
        }
    }
    return out;
}

Result<Schema> Schema::Parse(std::string_view text) {
    auto impl = std::make_shared<Impl>();
    // The last argument turns exceptions off: bad input yields a discarded value, which the next
    // line tests.
    impl->root = json::parse(text.begin(), text.end(), nullptr, false);
    if (impl->root.is_discarded()) return fail("the schema is not valid JSON");
    if (!impl->root.is_object() && !impl->root.is_boolean())
        return fail("the schema is not a JSON object");
    // root has to be in place before this call, because prepare looks up each $ref in it. A
    // failure here returns no schema at all.
    OSTRA_CHECK(prepare(*impl, impl->root, 0));
    Schema schema;
    schema.impl_ = std::move(impl);
    return schema;
}

// Needs a schema that came from Parse, which sets impl_. An empty result means the document
// passed; otherwise the findings stand in the order the walk met them.
std::vector<Violation> Schema::Validate(const Value& document) const {
    std::vector<Violation> out;
    Validator validator{*impl_, out};
    InstancePath path;
    validator.validate(impl_->root, document, path, 0);
    return out;
}

}  // namespace ostra::schema
