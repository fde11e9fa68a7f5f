// Semantic versions: semver (a *semver.Version with its methods) and semverCompare with
// the constraint grammar (ranges "a - b", ^, ~, x/X/* wildcards, ",", "||", pre-releases).
// The grammar's regular expressions are the library's own, run by RE2 as Go runs them.
#include <re2/re2.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/template/funcs/library.hpp"

namespace ostra::tmpl::funcs {

namespace {

using value::GoKind;
using value::Method;
using value::Type;
namespace types = value::types;
using Args = std::span<const Value>;
using re2::StringPiece;

// Digits only. An identifier made up entirely of these counts as numeric, which both forbids a
// leading zero and changes how it sorts.
const std::string kNum = "0123456789";
const std::string kAllowed = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-0123456789";

// Capture groups are used by number: 1 is the major digits, 2 and 3 are minor and patch with their
// leading dot, 5 is the pre-release without "-", and 8 is the metadata without "+". Adding or
// removing a group shifts the indexes in newVersion.
const std::string kSemVer =
    R"(v?([0-9]+)(\.[0-9]+)?(\.[0-9]+)?(-([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?(\+([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?)";
// Same nine groups as kSemVer, with wildcards allowed in the segments. The bar inside the brackets
// is a literal character, so text such as "1|2" or "1x" matches here and is only turned down
// later, when parseConstraint hands it to newVersion.
const std::string kCv =
    R"(v?([0-9|x|X|\*]+)(\.[0-9|x|X|\*]+)?(\.[0-9|x|X|\*]+)?(-([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?(\+([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?)";
// The second alternative is empty, so a bare version has the operator "". The short forms come
// before the longer ones, yet ">=1" still yields ">=", because after ">" alone the version pattern
// cannot match "=".
const std::string kOps = R"(=||!=|>|<|>=|=>|<=|=<|~|~>|\^)";

// Each pattern that embeds kCv gains its nine groups plus the wrapping ones. In constraint, group
// 1 is the operator, 2 the whole version and 3 to 11 its parts; in range, the two whole versions
// are groups 1 and 11.
struct Regexes {
    RE2 version{"^" + kSemVer + "$"};
    RE2 constraint{R"(^\s*()" + kOps + R"()\s*()" + kCv + R"()\s*$)"};
    RE2 range{R"(\s*()" + kCv + R"()\s+-\s+()" + kCv + R"()\s*)"};
    RE2 find{"(" + kOps + R"()\s*()" + kCv + ")"};
    // Accepts a complete "and" list, with items separated by white space or a comma. At least one
    // version is required, so empty text or a trailing "||" is an error.
    RE2 valid{R"(^(\s*()" + kOps + R"()\s*()" + kCv + R"()\s*)((?:\s+|,\s*)()" + kOps + R"()\s*()" +
              kCv + R"()\s*)*$)"};
};

const Regexes& rx() {
    // Compiled on the first call and shared afterwards; C++ guarantees that this initialisation
    // runs once even with concurrent callers.
    static const Regexes r;
    return r;
}

// Submatches of the first match at or after pos; "" for a group that took no part.
bool submatch(const RE2& re, std::string_view s, size_t pos, std::vector<std::string>& out,
              size_t* begin = nullptr, size_t* end = nullptr) {
    // Slot 0 receives the whole match, so group n of the pattern ends up in out[n].
    std::vector<StringPiece> sub(size_t(re.NumberOfCapturingGroups()) + 1);
    if (!re.Match(StringPiece(s.data(), s.size()), pos, s.size(), RE2::UNANCHORED, sub.data(),
                  int(sub.size()))) {
        return false;
    }
    out.clear();
    // A group that took no part has a null data pointer, which must not reach the std::string
    // constructor. The pieces are copied, so out does not depend on s staying alive.
    for (auto& p : sub) out.emplace_back(p.data() ? std::string(p.data(), p.size()) : "");
    if (begin) *begin = size_t(sub[0].data() - s.data());
    // The end is computed from *begin, so a caller that passes end must pass begin too. Both are
    // offsets from the start of s, not from pos.
    if (end) *end = *begin + sub[0].size();
    return true;
}

// True for an empty string as well, so callers that need at least one character must test for that
// themselves, as comparePrePart does.
bool containsOnly(std::string_view s, const std::string& set) {
    return s.find_first_not_of(set) == std::string_view::npos;
}

// Keeps empty pieces: "a..b" gives "a", "" and "b", and empty input gives one empty piece. The
// separator must not be empty, or the loop would never advance. The pieces are views into s and
// must not outlive its text.
std::vector<std::string_view> splitOn(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> out;
    while (true) {
        size_t i = s.find(sep);
        if (i == std::string_view::npos) break;
        out.push_back(s.substr(0, i));
        s.remove_prefix(i + sep.size());
    }
    out.push_back(s);
    return out;
}

// strconv.ParseUint(s, 10, 64) for digit strings, with its range error.
Result<uint64_t> parseUint(const std::string& s) {
    uint64_t v = 0;
    for (char c : s) {
        // Both steps are checked because either can overflow. For 18446744073709551616 the
        // multiplication still fits, giving 18446744073709551610, and adding the final 6 is what
        // fails. Characters are not verified here, so the caller must pass digits only.
        if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, uint64_t(c - '0'), &v)) {
            return fail("Error parsing version segment: strconv.ParseUint: parsing \"" + s +
                        "\": value out of range");
        }
    }
    return v;
}

// The pre and metadata fields are held without their "-" and "+". The original field keeps the
// text as it was given, including a leading "v" and any omitted segments.
struct Version {
    uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, metadata, original;

    // Builds the normalised form, so a version parsed from "v1.2" prints as "1.2.0".
    std::string String() const {
        std::string s =
            std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
        if (!pre.empty()) s += "-" + pre;
        if (!metadata.empty()) s += "+" + metadata;
        return s;
    }
    std::string vPrefix() const { return !original.empty() && original[0] == 'v' ? "v" : ""; }
};

// Checks each dot-separated identifier. "0" and "01a" pass, while "01" fails because a purely
// numeric identifier may not have a leading zero.
Result<void> validatePrerelease(std::string_view p) {
    for (std::string_view part : splitOn(p, ".")) {
        if (containsOnly(part, kNum)) {
            if (part.size() > 1 && part[0] == '0') return fail("Version segment starts with 0");
        } else if (!containsOnly(part, kAllowed)) {
            return fail("Invalid Prerelease string");
        }
    }
    return {};
}

// Unlike pre-release identifiers, numeric ones may start with 0 here, so "001" is accepted.
Result<void> validateMetadata(std::string_view m) {
    for (std::string_view part : splitOn(m, ".")) {
        if (!containsOnly(part, kAllowed)) return fail("Invalid Metadata string");
    }
    return {};
}

Result<Version> newVersion(const std::string& v) {
    std::vector<std::string> m;
    // The pattern is anchored at both ends, so surrounding spaces are refused. Minor and patch are
    // optional and stay 0 when absent.
    if (!submatch(rx().version, v, 0, m)) return fail("Invalid Semantic Version");
    Version sv;
    sv.metadata = m[8];
    sv.pre = m[5];
    sv.original = v;
    sv.major = OSTRA_TRY(parseUint(m[1]));
    // Drops the dot that the group captured, since parseUint would treat it as a digit.
    if (!m[2].empty()) sv.minor = OSTRA_TRY(parseUint(m[2].substr(1)));
    if (!m[3].empty()) sv.patch = OSTRA_TRY(parseUint(m[3].substr(1)));
    // The pattern has already limited the characters, so what this adds for parsed text is the
    // leading-zero rule: "1.0.0-01" matches the pattern but fails here.
    if (!sv.pre.empty()) OSTRA_CHECK(validatePrerelease(sv.pre));
    if (!sv.metadata.empty()) OSTRA_CHECK(validateMetadata(sv.metadata));
    return sv;
}

// Orders two pre-release identifiers. An empty string stands for a list that has run out and sorts
// lowest, numbers sort below text, and two texts compare byte by byte.
int comparePrePart(const std::string& s, const std::string& o) {
    if (s == o) return 0;
    if (s.empty()) return -1;
    if (o.empty()) return 1;
    auto num = [](const std::string& x, uint64_t& out) {
        if (x.empty() || !containsOnly(x, kNum)) return false;
        out = 0;
        for (char c : x) {
            // A number too large for 64 bits is reported as not numeric and is therefore compared
            // as text.
            if (__builtin_mul_overflow(out, 10, &out) ||
                __builtin_add_overflow(out, uint64_t(c - '0'), &out))
                return false;
        }
        return true;
    };
    uint64_t oi = 0, si = 0;
    bool oNum = num(o, oi), sNum = num(s, si);
    if (!oNum && !sNum) return s > o ? 1 : -1;
    if (!oNum) return -1;
    if (!sNum) return 1;
    // Equality needs no case: equal strings returned at the top, and validation bars leading
    // zeros, so different digit strings have different values.
    return si > oi ? 1 : -1;
}

// The first differing identifier decides. The shorter list is padded with empty strings, so
// "alpha" sorts below "alpha.1", and "rc.2" sorts below "rc.10" because 2 and 10 compare as
// numbers.
int comparePrerelease(const std::string& v, const std::string& o) {
    auto sp = splitOn(v, "."), op = splitOn(o, ".");
    size_t l = std::max(sp.size(), op.size());
    for (size_t i = 0; i < l; ++i) {
        std::string a = i < sp.size() ? std::string(sp[i]) : "";
        std::string b = i < op.size() ? std::string(op[i]) : "";
        if (int d = comparePrePart(a, b)) return d;
    }
    return 0;
}

// Returns exactly -1, 0 or 1, and check relies on that when it tests for 1. Metadata plays no
// part, so 1.0.0+a equals 1.0.0+b.
int compare(const Version& v, const Version& o) {
    auto seg = [](uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; };
    if (int d = seg(v.major, o.major)) return d;
    if (int d = seg(v.minor, o.minor)) return d;
    if (int d = seg(v.patch, o.patch)) return d;
    if (v.pre.empty() && o.pre.empty()) return 0;
    // With equal numbers, a release ranks above its pre-releases: 1.0.0 is greater than
    // 1.0.0-rc.1.
    if (v.pre.empty()) return 1;
    if (o.pre.empty()) return -1;
    return comparePrerelease(v.pre, o.pre);
}

// ---- constraints ----

struct Constraint {
    Version con;
    std::string orig, op;
    // These record which segments were wildcards or left out, since con holds zeros in their
    // place. "1.2" sets dirty and patchDirty, "1" sets dirty and minorDirty, and "*" sets dirty
    // alone.
    bool minorDirty = false, dirty = false, patchDirty = false;
};

bool isX(std::string_view x) { return x == "x" || x == "*" || x == "X"; }

Result<Constraint> parseConstraint(const std::string& c) {
    Constraint cs;
    if (c.empty()) {
        cs.orig = c;
        cs.dirty = true;
        return cs;
    }
    std::vector<std::string> m;
    if (!submatch(rx().constraint, c, 0, m)) return fail("improper constraint: " + c);
    cs.orig = m[2];
    cs.op = m[1];
    std::string ver = m[2];
    auto trimDot = [](const std::string& s) { return s.empty() ? s : s.substr(1); };
    // The leftmost wildcard wins and everything to its right is zeroed, so "1.x.3" becomes 1.0.0
    // with minorDirty. The order of these tests matters for that reason.
    if (isX(m[3]) || m[3].empty()) {
        // Group 6 still has its "-", so it can be appended directly: "1.2-beta" turns into
        // "1.2.0-beta".
        ver = "0.0.0" + m[6];
        cs.dirty = true;
    } else if (isX(trimDot(m[4])) || m[4].empty()) {
        cs.minorDirty = cs.dirty = true;
        ver = m[3] + ".0.0" + m[6];
    } else if (isX(trimDot(m[5])) || m[5].empty()) {
        cs.dirty = cs.patchDirty = true;
        ver = m[3] + m[4] + ".0" + m[6];
    }
    auto con = newVersion(ver);
    // The detailed error is replaced by a fixed text. This is where an overflowing segment or a
    // pre-release such as "-01" ends up.
    if (!con) return fail("constraint Parser Error");
    cs.con = *con;
    return cs;
}

// Accepts versions from the constraint upwards that share its major and, if one was given, its
// minor. ~1.2.3 takes 1.2.9 but not 1.3.0, and ~1 takes 1.9.0.
bool checkTilde(const Version& v, const Constraint& c) {
    if (!v.pre.empty() && c.con.pre.empty()) return false;
    if (compare(v, c.con) < 0) return false;
    // "*" was stored as 0.0.0 with neither minorDirty nor patchDirty, so it accepts whatever
    // passed the two tests above. "0" has minorDirty set and goes on to the major comparison.
    if (c.con.major == 0 && c.con.minor == 0 && c.con.patch == 0 && !c.minorDirty && !c.patchDirty)
        return true;
    if (v.major != c.con.major) return false;
    if (v.minor != c.con.minor && !c.minorDirty) return false;
    return true;
}

bool check(const Version& v, const Constraint& c) {
    const Version& k = c.con;
    // A pre-release version satisfies a constraint only if the constraint names a pre-release
    // itself: 1.2.3-rc.1 fails ">=1.0.0" but passes ">=1.0.0-0".
    const bool preBlocked = !v.pre.empty() && k.pre.empty();
    const std::string& op = c.op;
    if (op == "!=") {
        // With a wildcard the whole span is excluded: "!=1.x" rejects 1.5.0 and accepts 2.0.0, and
        // "!=1.2" rejects 1.2.7 and accepts 1.3.0.
        if (c.dirty) {
            if (preBlocked) return false;
            if (k.major != v.major) return true;
            if (k.minor != v.minor && !c.minorDirty) return true;
            if (c.minorDirty) return false;
            if (k.patch != v.patch && !c.patchDirty) return true;
            if (c.patchDirty) {
                // Reached by forms such as "!=1.2-beta", where the patch is ignored and only the
                // pre-release text counts: 1.2.5-beta is rejected and 1.2.5 is accepted.
                if (!v.pre.empty() || !k.pre.empty()) return comparePrerelease(v.pre, k.pre) != 0;
                return false;
            }
        }
        return compare(v, k) != 0;
    }
    // Must stay below the "!=" branch, because 1.0.0-rc.1 does count as different from a fully
    // written 1.0.0.
    if (preBlocked) return false;
    if (op == ">") {
        // A wildcard makes the bound the end of its span, not its zero-filled start: ">1" rejects
        // 1.5.0 and accepts 2.0.0, and ">1.2" rejects 1.2.9 and accepts 1.3.0.
        if (!c.dirty) return compare(v, k) == 1;
        if (v.major > k.major) return true;
        if (v.major < k.major || c.minorDirty) return false;
        if (c.patchDirty) return v.minor > k.minor;
        return compare(v, k) == 1;
    }
    // Here and for ">=" the zero-filled version is already the right bound: "<1.2" means below
    // 1.2.0, and ">=1.2" means 1.2.0 or above.
    if (op == "<") return compare(v, k) < 0;
    if (op == ">=" || op == "=>") return compare(v, k) >= 0;
    if (op == "<=" || op == "=<") {
        // The upper bound covers the whole wildcard span, so "<=1.2" accepts 1.2.9 and rejects
        // 1.3.0.
        if (!c.dirty) return compare(v, k) <= 0;
        if (v.major > k.major) return false;
        if (v.major == k.major && v.minor > k.minor && !c.minorDirty) return false;
        return true;
    }
    if (op == "~" || op == "~>") return checkTilde(v, c);
    if (op == "^") {
        // The caret fixes the leftmost non-zero segment. ^1.2.3 allows 1.9.0 but not 2.0.0, ^0.2.3
        // allows 0.2.9 but not 0.3.0, and ^0.0.3 allows only patch 3. An omitted segment stops the
        // narrowing early, so ^0 allows 0.9.0.
        if (compare(v, k) < 0) return false;
        if (k.major > 0 || c.minorDirty) return v.major == k.major;
        if (k.major == 0 && v.major > 0) return false;
        if (k.minor > 0 || c.patchDirty) return v.minor == k.minor;
        if (k.minor == 0 && v.minor > 0) return false;
        return k.patch == v.patch;
    }
    // "" and "=": equal, or a tilde match for a wildcard.
    if (c.dirty) return checkTilde(v, c);
    return compare(v, k) == 0;
}

// Turns "1.2 - 3.4" into ">= 1.2, <= 3.4", a form the other patterns understand. The upper end
// keeps its wildcard meaning, so 3.4.9 is inside.
std::string rewriteRange(const std::string& in) {
    std::vector<std::vector<std::string>> matches;
    std::vector<std::string> m;
    size_t pos = 0, b = 0, e = 0;
    while (pos <= in.size() && submatch(rx().range, in, pos, m, &b, &e)) {
        matches.push_back(m);
        pos = e > b ? e : e + 1;
    }
    std::string o = in;
    for (const auto& v : matches) {
        // Each match is looked up again by its text, because earlier replacements change the
        // length of o and the offsets found in the input no longer apply.
        size_t at = o.find(v[0]);
        if (at != std::string::npos) o.replace(at, v[0].size(), ">= " + v[1] + ", <= " + v[11]);
    }
    return o;
}

using Constraints = std::vector<std::vector<Constraint>>;

// The outer list holds alternatives and each inner list holds conditions that must all be met. One
// malformed alternative fails the whole text.
Result<Constraints> newConstraint(const std::string& text) {
    // Has to run before validation, since the valid pattern knows no hyphen ranges.
    std::string c = rewriteRange(text);
    Constraints out;
    for (std::string_view orView : splitOn(c, "||")) {
        std::string part(orView);
        if (!RE2::PartialMatch(part, rx().valid)) return fail("improper constraint: " + part);
        std::vector<std::string> found;
        std::vector<std::string> m;
        size_t pos = 0, b = 0, e = 0;
        // Collects the items and skips the separators: ">=1.2, <2" gives ">=1.2" and "<2". The
        // step to e + 1 keeps the scan moving should a match be empty.
        while (pos <= part.size() && submatch(rx().find, part, pos, m, &b, &e)) {
            found.push_back(m[0]);
            pos = e > b ? e : e + 1;
        }
        if (found.empty()) found.push_back(part);
        std::vector<Constraint> all;
        for (const std::string& s : found) all.push_back(OSTRA_TRY(parseConstraint(s)));
        out.push_back(std::move(all));
    }
    return out;
}

// ---- values ----

class VersionObject final : public value::Object {
public:
    explicit VersionObject(Version v) : v_(std::move(v)) {}
    std::string String() const override { return v_.String(); }
    const Version& version() const { return v_; }

private:
    Version v_;
};

// The cast is unchecked, so v must hold a VersionObject. The reference points into that object,
// which is why the methods that change something work on a copy.
const Version& ver(const Value& v) {
    return static_cast<const VersionObject*>(v.AsObject())->version();
}

// Declared early because the methods added below create values of this type, while the function
// that builds the type calls addValueMethods.
const Type* VersionValueType();

Value makeVersion(Version v, const Type* type) {
    return Value::MakeObject(std::make_shared<VersionObject>(std::move(v)), type);
}

// Methods with value receivers, callable on both semver.Version and *semver.Version.
void addValueMethods(Type* t) {
    auto m = [t](std::string name, std::vector<const Type*> params, bool returnsError, auto fn) {
        t->methods.push_back(Method{std::move(name), std::move(params), false, returnsError, fn});
    };
    m("String", {}, false,
      [](const Value& v, Args) -> Result<Value> { return Value::String(ver(v).String()); });
    m("Major", {}, false, [](const Value& v, Args) -> Result<Value> {
        return Value::Uint(ver(v).major, types::Uint64);
    });
    m("Minor", {}, false, [](const Value& v, Args) -> Result<Value> {
        return Value::Uint(ver(v).minor, types::Uint64);
    });
    m("Patch", {}, false, [](const Value& v, Args) -> Result<Value> {
        return Value::Uint(ver(v).patch, types::Uint64);
    });
    m("Prerelease", {}, false,
      [](const Value& v, Args) -> Result<Value> { return Value::String(ver(v).pre); });
    m("Metadata", {}, false,
      [](const Value& v, Args) -> Result<Value> { return Value::String(ver(v).metadata); });
    // Finishes an increment. The suffixes are cleared before the text is built, so original has
    // none, but a leading "v" is carried over. The result is a semver.Version, which lacks the
    // pointer-only methods such as Compare.
    auto inc = [](Version n, const Version& from) {
        n.metadata.clear();
        n.pre.clear();
        n.original = from.vPrefix() + n.String();
        return makeVersion(std::move(n), VersionValueType());
    };
    m("IncPatch", {}, false, [inc](const Value& v, Args) -> Result<Value> {
        Version n = ver(v);
        // A pre-release comes before its release, so 1.2.3-rc.1 becomes 1.2.3 while 1.2.3 becomes
        // 1.2.4. IncMinor and IncMajor add one in either case.
        if (n.pre.empty()) ++n.patch;
        return inc(n, ver(v));
    });
    m("IncMinor", {}, false, [inc](const Value& v, Args) -> Result<Value> {
        Version n = ver(v);
        n.patch = 0;
        ++n.minor;
        return inc(n, ver(v));
    });
    m("IncMajor", {}, false, [inc](const Value& v, Args) -> Result<Value> {
        Version n = ver(v);
        n.patch = n.minor = 0;
        ++n.major;
        return inc(n, ver(v));
    });
    m("SetPrerelease", {types::String}, true, [](const Value& v, Args a) -> Result<Value> {
        Version n = ver(v);
        // An empty argument skips validation and removes the pre-release. The text is given
        // without its "-".
        if (!a[0].AsString().empty()) OSTRA_CHECK(validatePrerelease(a[0].AsString()));
        n.pre = a[0].AsString();
        n.original = ver(v).vPrefix() + n.String();
        return makeVersion(std::move(n), VersionValueType());
    });
    m("SetMetadata", {types::String}, true, [](const Value& v, Args a) -> Result<Value> {
        Version n = ver(v);
        if (!a[0].AsString().empty()) OSTRA_CHECK(validateMetadata(a[0].AsString()));
        n.metadata = a[0].AsString();
        n.original = ver(v).vPrefix() + n.String();
        return makeVersion(std::move(n), VersionValueType());
    });
}

const Type* VersionValueType() {
    static const Type* t = [] {
        Type* tt = types::Named("semver.Version", GoKind::Struct);
        // Adding only to an empty list avoids duplicates. The method bodies call VersionValueType
        // when they are invoked, not while being added, so this static's initialisation is not
        // re-entered.
        if (tt->methods.empty()) addValueMethods(tt);
        return tt;
    }();
    return t;
}

const Type* VersionPtrType() {
    static const Type* t = [] {
        Type* tt = types::Named("*semver.Version", GoKind::Pointer);
        if (tt->methods.empty()) {
            addValueMethods(tt);
            auto m = [tt](std::string name, auto fn) {
                // The single parameter is the pointer type itself, so the body can pass a[0] to
                // ver.
                tt->methods.push_back(Method{std::move(name), {tt}, false, false, fn});
            };
            tt->methods.push_back(
                Method{"Original", {}, false, false, [](const Value& v, Args) -> Result<Value> {
                           return Value::String(ver(v).original);
                       }});
            m("LessThan", [](const Value& v, Args a) -> Result<Value> {
                return Value::Bool(compare(ver(v), ver(a[0])) < 0);
            });
            m("GreaterThan", [](const Value& v, Args a) -> Result<Value> {
                return Value::Bool(compare(ver(v), ver(a[0])) > 0);
            });
            m("Equal", [](const Value& v, Args a) -> Result<Value> {
                return Value::Bool(compare(ver(v), ver(a[0])) == 0);
            });
            m("Compare", [](const Value& v, Args a) -> Result<Value> {
                return Value::Int(compare(ver(v), ver(a[0])));
            });
        }
        return tt;
    }();
    return t;
}

}  // namespace

void registerSemver(FuncTable& table) {
    VersionValueType();
    const Type* ptr = VersionPtrType();
    Define(table, "semver", {types::String}, {.returnsError = true},
           [ptr](Args a) -> Result<Value> {
               return makeVersion(OSTRA_TRY(newVersion(a[0].AsString())), ptr);
           });
    Define(table, "semverCompare", {types::String, types::String}, {.returnsError = true},
           [](Args a) -> Result<Value> {
               // The constraint is parsed first, so its error is the one reported when both
               // arguments are malformed.
               Constraints cs = OSTRA_TRY(newConstraint(a[0].AsString()));
               Version v = OSTRA_TRY(newVersion(a[1].AsString()));
               // One fully satisfied group is enough. For ">=1.2, <2 || 3.x" and 3.4.0, the first
               // group fails at "<2" and the second matches on the major.
               for (const auto& group : cs) {
                   bool all = true;
                   for (const Constraint& c : group) {
                       if (!check(v, c)) {
                           all = false;
                           break;
                       }
                   }
                   if (all) return Value::Bool(true);
               }
               return Value::Bool(false);
           });
}

}  // namespace ostra::tmpl::funcs
