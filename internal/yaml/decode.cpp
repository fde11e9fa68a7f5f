// Documents are decoded straight from their events (direct.cpp); what that leaves alone is
// decoded here, node tree -> values, following the Go library's decoder into interface{}:
// merge keys, duplicate keys, alias expansion with its budget. Mappings are text-keyed when every
// key decodes to text, and timestamp-like scalars stay text, as the store reads documents.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "internal/bigstack/bigstack.hpp"
#include "internal/strconv/quote.hpp"
#include "internal/yaml/direct.hpp"
#include "internal/yaml/resolve.hpp"
#include "internal/yaml/tree.hpp"
#include "internal/yaml/yaml.hpp"

namespace ostra::yaml {
namespace {

using detail::Node;
using detail::Tree;
using value::Value;

// Go's %q / %#v of a string.
std::string goQuote(std::string_view s) { return strconv::Quote(s); }

// Go's %#v of a decoded value, for the invalid-key message.
void goSyntax(std::string& out, const Value& v) {
    // Recurses through nested collections, appending to out as it goes. The caller supplies the
    // prefix of the message.
    if (v.IsNil()) {
        out += "interface {}(nil)";
    } else if (v.IsString()) {
        out += goQuote(v.AsString());
    } else if (v.IsList()) {
        out += v.type()->name + "{";
        const auto& items = v.AsList()->items;
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) out += ", ";
            goSyntax(out, items[i]);
        }
        out += "}";
    } else if (v.IsMap()) {
        out += v.type()->name + "{";
        bool first = true;
        for (const auto& [k, item] : v.AsMap()->entries) {
            if (!first) out += ", ";
            first = false;
            out += goQuote(k) + ":";
            goSyntax(out, item);
        }
        out += "}";
    } else if (v.IsAnyMap()) {
        out += v.type()->name + "{";
        bool first = true;
        for (const auto& [k, item] : v.AsAnyMap()->entries) {
            if (!first) out += ", ";
            first = false;
            goSyntax(out, k);
            out += ":";
            goSyntax(out, item);
        }
        out += "}";
    } else {
        value::AppendDefault(out, v);
    }
}

// Identity of a scalar key under Go's interface equality; NaN equals nothing.
bool keyIdentity(const Value& k, std::string& id) {
    // The leading letter or type name keeps kinds apart: null gives "n", the text "n" gives "sn",
    // true gives "b1" and the text "1" gives "s1". A false return means that the key has no
    // identity here (NaN, a collection), so callers must not look it up.
    id.clear();
    if (k.IsNil()) {
        id = "n";
    } else if (k.IsString()) {
        id = "s";
        id += k.AsString();
    } else if (k.IsBool()) {
        id = k.AsBool() ? "b1" : "b0";
    } else if (k.IsFloat()) {
        double f = k.AsFloat();
        if (std::isnan(f)) return false;
        if (f == 0) f = 0;  // -0 == 0
        uint64_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        id = k.type()->name + ":" + std::to_string(bits);
    } else if (k.IsInteger()) {
        id = k.type()->name + ":" +
             (k.type()->IsSigned() ? std::to_string(k.AsInt()) : std::to_string(k.AsUint()));
    } else {
        return false;
    }
    return true;
}

// A plain untagged << or one tagged !!merge asks for a merge; a quoted "<<" without the tag is an
// ordinary text key.
bool isMergeKey(const Node& n) {
    return n.kind == Node::Scalar && n.value == "<<" &&
           (n.tag == "!!merge" || (n.tag.empty() && !n.quoted));
}

// The Go library's budget: alias expansion may make up only a shrinking share of all
// decode steps as documents grow.
double allowedAliasRatio(long decodeCount) {
    // The share is flat at 0.99 up to 400000 steps and at 0.10 from 4000000, and falls linearly
    // between: at 2200000 steps, halfway, it is 0.99 - 0.89 * 0.5 = 0.545.
    constexpr long low = 400000, high = 4000000;
    if (decodeCount <= low) return 0.99;
    if (decodeCount >= high) return 0.10;
    return 0.99 - 0.89 * (double(decodeCount - low) / double(high - low));
}

// Walks the node tree recursively: unmarshal counts a step and hands the node to alias, scalar,
// sequence or mapping, which call back into it for their children. A false return has two
// meanings: with fatal_ set the whole decode must unwind, with fatal_ empty just that value is
// left out and the walk goes on to gather more errors. Callers therefore test fatal_ after a false
// return. One object serves one Run, as counters and errors are not reset.
class Builder {
public:
    // The tree is held by reference and must outlive the Builder. active_ has one flag per node
    // because node ids index it directly.
    Builder(const Tree& t, bool numbersAsText, bool inOrder = false)
        : t_(t), active_(t.nodes.size(), 0), numbersAsText_(numbersAsText), inOrder_(inOrder) {}

    Result<Value> Run() {
        Value out;
        ++decodeCount_;  // the document node
        bool ok = unmarshal(t_.root, out);
        // A fatal fault wins over the gathered errors, which are then dropped. Gathered errors
        // fail the decode as well, so a value with parts left out does not reach the caller.
        if (!fatal_.empty()) return fail(fatal_);
        if (!terrors_.empty()) {
            std::string msg = "yaml: unmarshal errors:";
            for (const auto& e : terrors_) msg += "\n  " + e;
            return fail(std::move(msg));
        }
        if (!ok) return Value();
        return out;
    }

private:
    // Every node visit counts, as every unmarshal call does in the Go decoder.
    bool step() {
        ++decodeCount_;
        if (aliasDepth_ > 0) ++aliasCount_;
        // Both floors must be passed before the ratio counts, so small documents are not held to
        // it. At 1001 steps the limit is 0.99: 990 aliased steps pass (0.989), 991 fail (0.99001).
        if (aliasCount_ > 100 && decodeCount_ > 1000 &&
            double(aliasCount_) / double(decodeCount_) > allowedAliasRatio(decodeCount_)) {
            fatal_ = "yaml: document contains excessive aliasing";
            return false;
        }
        return true;
    }

    bool failf(std::string msg) {
        fatal_ = "yaml: " + std::move(msg);
        return false;
    }

    bool unmarshal(uint32_t id, Value& out) {
        if (!step()) return false;
        const Node& n = t_.nodes[id];
        switch (n.kind) {
            case Node::Alias: return alias(id, out, nullptr);
            case Node::Scalar: return scalar(n, out);
            case Node::Sequence: return sequence(n, out);
            case Node::Mapping: return mapping(n, out, nullptr);
        }
        return false;
    }

    // Alias into a fresh value (into == nullptr) or merged into an existing mapping.
    bool alias(uint32_t id, Value& out, Value* into) {
        const Node& n = t_.nodes[id];
        // The flag sits on the alias node, not on its target, and is up while the alias is being
        // expanded. For &a [*a] the sequence is decoded once, its alias opens it a second time,
        // and meeting the same alias node there is the fault.
        if (active_[id]) return failf("anchor '" + n.value + "' value contains itself");
        active_[id] = 1;
        // Raised before the target is visited so that its steps count as aliased: an alias to [1,
        // 2] costs one step for the alias node, counted before this call, plus three aliased ones.
        ++aliasDepth_;
        bool ok;
        if (into) {
            // mapping does not count its own visit, which unmarshal otherwise does, hence the
            // step() here. The target must be a mapping; merge checks that before it passes into.
            ok = step() && mapping(t_.nodes[n.target], *into, into);
        } else {
            ok = unmarshal(n.target, out);
        }
        --aliasDepth_;
        active_[id] = 0;
        return ok;
    }

    bool scalar(const Node& n, Value& out) {
        std::string error;
        if (!detail::ScalarValue(n.tag, n.quoted, n.value, out, error))
            return failf(std::move(error));
        // Text fields of records keep numbers as written ("1.10" stays "1.10").
        if (numbersAsText_ && (out.IsInteger() || out.IsFloat())) out = Value::String(n.value);
        return true;
    }

    bool sequence(const Node& n, Value& out) {
        // depth_ also grows through aliases, so their expansion is held to the same limit. The
        // failing returns do not lower it again, as they come with a fatal fault that ends the
        // decode.
        if (++depth_ > detail::kMaxDepth)
            return failf("exceeded max depth of " + std::to_string(detail::kMaxDepth));
        std::vector<Value> items;
        items.reserve(n.children.size());
        for (uint32_t c : n.children) {
            Value e;
            // An element that failed without a fatal fault is skipped, so its siblings are still
            // checked and their errors join the same report.
            if (unmarshal(c, e)) {
                items.push_back(std::move(e));
            } else if (!fatal_.empty()) {
                return false;
            }
        }
        --depth_;
        out = Value::MakeList(std::move(items));
        return true;
    }

    // Compares source text, not decoded values: 1 and "1" clash, while 1 and 0x1 pass. For an
    // alias the text is its anchor name.
    bool sameKey(uint32_t a, uint32_t b) const {
        const Node& x = t_.nodes[a];
        const Node& y = t_.nodes[b];
        return x.kind == y.kind && x.value == y.value;
    }

    bool checkUnique(const Node& n) {
        // Same node kind and text is a repeated key, as the Go decoder compares them.
        const auto& c = n.children;
        // Keys stand at even places and values at odd ones, so the scans go in twos. Up to 16 keys
        // are compared pairwise; larger mappings put scalars and aliases in hash sets to avoid
        // quadratic work.
        bool dup = false;
        if (c.size() <= 32) {
            for (size_t i = 0; i < c.size() && !dup; i += 2) {
                for (size_t j = i + 2; j < c.size() && !dup; j += 2) dup = sameKey(c[i], c[j]);
            }
        } else {
            std::unordered_set<std::string_view> scalars, aliases;
            scalars.reserve(c.size());
            for (size_t i = 0; i < c.size() && !dup; i += 2) {
                const Node& k = t_.nodes[c[i]];
                if (k.kind == Node::Scalar) {
                    dup = !scalars.insert(k.value).second;
                } else if (k.kind == Node::Alias) {
                    dup = !aliases.insert(k.value).second;
                } else {
                    // Collection keys all have empty text: a second one of a kind repeats.
                    for (size_t j = 0; j < i && !dup; j += 2) dup = sameKey(c[i], c[j]);
                }
            }
        }
        if (!dup) return true;
        // Reported in the Go decoder's order, each repeat against every earlier one.
        std::unordered_map<std::string, std::vector<size_t>> groups;
        for (size_t i = 0; i < c.size(); i += 2) {
            const Node& k = t_.nodes[c[i]];
            // The kind digit in front keeps a scalar and an alias with the same text in different
            // groups.
            std::string id(1, static_cast<char>('0' + k.kind));
            id += k.value;
            groups[id].push_back(i);
        }
        std::vector<std::pair<size_t, size_t>> pairs;
        for (const auto& [id, list] : groups) {
            // Pairs grow with the square of the repeats: a key written 1000 times has 499500. The
            // cap, counted over the whole mapping, bounds the work and the message.
            for (size_t a = 0; a < list.size() && pairs.size() < 1000; ++a) {
                for (size_t b = a + 1; b < list.size() && pairs.size() < 1000; ++b)
                    pairs.emplace_back(list[a], list[b]);
            }
        }
        // The hash map yields its groups in no fixed order, so sorting by position puts the report
        // in document order. A key at children 0, 4 and 8 gives (0,4), (0,8), (4,8).
        std::sort(pairs.begin(), pairs.end());
        for (const auto& [i, j] : pairs) {
            const Node& ni = t_.nodes[n.children[i]];
            const Node& nj = t_.nodes[n.children[j]];
            terrors_.push_back("line " + std::to_string(nj.line) + ": mapping key " +
                               goQuote(nj.value) + " already defined at line " +
                               std::to_string(ni.line));
        }
        // fatal_ stays empty: the mapping is left out, and Run turns the gathered lines into the
        // failure.
        return false;
    }

    // A key decoded into a Go string, as merged keys are when the target mapping is text-keyed.
    // Returns false with no error when the key is dropped (null).
    bool stringKey(uint32_t id, std::string& out, bool& set) {
        // A false return is fatal. True with set still false tells mapping to skip the key: it was
        // null, or a collection that has been recorded as an error.
        set = false;
        if (!step()) return false;
        const Node* n = &t_.nodes[id];
        while (n->kind == Node::Alias) {
            // Expansion through aliases counts like any other.
            if (!step()) return false;
            n = &t_.nodes[n->target];
        }
        if (n->kind != Node::Scalar) {
            std::string tag =
                n->tag.empty() ? (n->kind == Node::Mapping ? "!!map" : "!!seq") : n->tag;
            terrors_.push_back("line " + std::to_string(n->line) + ": cannot unmarshal " + tag +
                               " into string");
            return true;
        }
        Value v;
        if (!scalar(*n, v)) return false;
        if (v.IsNil()) return true;
        // The key is the text as written, so 0x10 becomes "0x10" and not "16"; binary is the
        // exception and uses its decoded bytes. The decoding above is still needed, to refuse a
        // bad tag and to spot null.
        out = (n->tag == "!!binary") ? v.AsString() : n->value;
        set = true;
        return true;
    }

    // A mapping into a fresh value, or merged into an existing one (into != nullptr), where keys
    // already present (mergedFields) are kept.
    bool mapping(const Node& n, Value& out, Value* into) {
        // Comes before depth_ is raised because this failure is not fatal: returning after the
        // increment would leave depth_ one too high for the rest of the document.
        if (!checkUnique(n)) return false;
        if (++depth_ > detail::kMaxDepth)
            return failf("exceeded max depth of " + std::to_string(detail::kMaxDepth));

        // Keys already taken by the mapping being merged into; the entries' own values decode
        // as fresh mappings.
        std::unordered_set<std::string>* merged = into ? merged_ : nullptr;
        merged_ = nullptr;

        // UINT32_MAX means that no merge key was seen. The merge waits until the mapping's own
        // pairs are stored, wherever << stands among them.
        uint32_t mergeNode = UINT32_MAX;
        std::vector<std::pair<Value, Value>> pairs;
        bool intoText = into && into->IsMap();
        bool allText = true;
        std::string idbuf;
        for (size_t i = 0; i + 1 < n.children.size(); i += 2) {
            uint32_t kid = n.children[i], vid = n.children[i + 1];
            if (isMergeKey(t_.nodes[kid])) {
                mergeNode = vid;
                continue;
            }
            Value k;
            std::string textKey;
            // A text-keyed target cannot hold other keys, so merging {1: x} into {a: y} adds the
            // key "1". A general target takes the key as decoded.
            if (intoText) {
                bool set;
                if (!stringKey(kid, textKey, set)) return false;
                if (!set) continue;
                k = Value::String(textKey);
            } else if (!unmarshal(kid, k)) {
                if (!fatal_.empty()) return false;
                continue;
            }
            // A key is claimed as soon as it is read, so with <<: [*a, *b] a key found in both
            // keeps the value from *a. Keys without an identity are not filtered.
            if (merged) {
                if (keyIdentity(k, idbuf)) {
                    if (merged->count(idbuf)) continue;
                    merged->insert(idbuf);
                }
            }
            if (k.IsList() || k.IsMap() || k.IsAnyMap()) {
                std::string msg = "invalid map key: ";
                goSyntax(msg, k);
                return failf(std::move(msg));
            }
            Value v;
            if (!unmarshal(vid, v)) {
                if (!fatal_.empty()) return false;
                continue;
            }
            // One key that is not text, null included, makes a fresh mapping general. The test
            // follows the value's decoding, so a pair that was dropped has no say.
            if (!k.IsString()) allText = false;
            pairs.emplace_back(std::move(k), std::move(v));
        }

        if (into) {
            insertPairs(*into, pairs);
        } else if (allText && !inOrder_) {
            std::map<std::string, Value, std::less<>> entries;
            // A later pair overwrites an earlier one of equal decoded text. Such pairs can get
            // past checkUnique: a key a and an alias to the scalar a differ in kind.
            for (auto& [k, v] : pairs) entries.insert_or_assign(k.AsString(), std::move(v));
            out = Value::MakeMap(std::move(entries));
        } else {
            out = Value::MakeAnyMap();
            insertPairs(out, pairs);
        }

        // The set that came in is put back for merge, so a << inside a merged mapping goes on with
        // the outer keys and those just claimed here. For a fresh mapping it is null, which tells
        // merge to build one.
        merged_ = merged;
        if (mergeNode != UINT32_MAX) {
            if (!merge(n, mergeNode, into ? *into : out)) return false;
        }
        merged_ = merged;
        --depth_;
        return true;
    }

    static void insertPairs(Value& target, std::vector<std::pair<Value, Value>>& pairs) {
        if (target.IsMap()) {
            auto& entries = target.AsMap()->entries;
            for (auto& [k, v] : pairs) entries.insert_or_assign(k.AsString(), std::move(v));
            return;
        }
        auto& entries = target.AsAnyMap()->entries;
        std::unordered_map<std::string, size_t> index;
        std::string id;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (keyIdentity(entries[i].first, id)) index.emplace(id, i);
        }
        for (auto& [k, v] : pairs) {
            if (keyIdentity(k, id)) {
                // entries.size() is the place the pair takes if it is new, so it must be read
                // before the append below. NaN skips this block and is appended as an entry of its
                // own, however often it occurs.
                auto [it, fresh] = index.emplace(id, entries.size());
                if (!fresh) {
                    entries[it->second].second = std::move(v);
                    continue;
                }
            }
            entries.emplace_back(std::move(k), std::move(v));
        }
    }

    bool wantMap() { return failf("map merge requires map or sequence of maps as the value"); }

    bool merge(const Node& parent, uint32_t mergeId, Value& out) {
        std::unordered_set<std::string> own;
        std::unordered_set<std::string>* saved = merged_;
        // No set yet means that this is the outermost merge. The parent's keys are decoded a
        // second time to fill it, and those visits count as steps too.
        if (!merged_) {
            // The parent's own keys win over merged ones.
            std::string id;
            for (size_t i = 0; i < parent.children.size(); i += 2) {
                Value k;
                if (unmarshal(parent.children[i], k)) {
                    if (keyIdentity(k, id)) own.insert(id);
                } else if (!fatal_.empty()) {
                    return false;
                }
            }
            merged_ = &own;
        }
        const Node& m = t_.nodes[mergeId];
        bool ok = true;
        switch (m.kind) {
            case Node::Mapping: ok = step() && mapping(m, out, &out); break;
            case Node::Alias:
                if (t_.nodes[m.target].kind != Node::Mapping) return wantMap();
                ok = step() && alias(mergeId, out, &out);
                break;
            case Node::Sequence:
                for (uint32_t c : m.children) {
                    const Node& e = t_.nodes[c];
                    if (e.kind == Node::Alias) {
                        if (t_.nodes[e.target].kind != Node::Mapping) return wantMap();
                        ok = step() && alias(c, out, &out);
                    } else if (e.kind != Node::Mapping) {
                        return wantMap();
                    } else {
                        ok = step() && mapping(e, out, &out);
                    }
                    // A merged mapping refused for repeated keys is not fatal: the next one is
                    // still merged, and the error waits in terrors_.
                    if (!ok && !fatal_.empty()) return false;
                }
                break;
            default: return wantMap();
        }
        // own ends with this call, so merged_ must stop pointing at it. The early returns that
        // skip this come with a fatal fault, after which no further mapping is read.
        merged_ = saved;
        return fatal_.empty();
    }

    const Tree& t_;
    std::vector<char> active_;
    std::vector<std::string> terrors_;
    std::string fatal_;
    // Identities of the keys closed to the merge in progress, null outside one. The set itself
    // belongs to the outermost merge call.
    std::unordered_set<std::string>* merged_ = nullptr;
    long decodeCount_ = 0, aliasCount_ = 0;
    int aliasDepth_ = 0;
    int depth_ = 0;
    bool numbersAsText_ = false;
    bool inOrder_ = false;  // every mapping general, its entries in document order
};

}  // namespace

namespace detail {

Result<Value> DecodeTree(std::string_view text, bool numbersAsText, bool inOrder) {
    auto tree = ParseTree(text);
    if (!tree) return std::unexpected(tree.error());
    if (tree->empty) return Value();
    Builder b(*tree, numbersAsText, inOrder);
    // Shallow documents without aliases stay on the caller's stack.
    if (tree->maxDepth <= 1000 && !tree->hasAliases) return b.Run();
    // Aliases can nest deeper than the tree itself, so its depth alone does not bound the
    // recursion. The error is set beforehand and stays if the callback cannot run; otherwise
    // b.Run() overwrites it.
    Result<Value> out = fail("yaml: cannot make a stack for a document this deep");
    if (!bigstack::Run([&] { out = b.Run(); })) return out;
    return out;
}

}  // namespace detail

Result<Value> Decode(std::string_view text) {
    // Goes from the narrowest form to the general one. An empty result means "not taken", so
    // faults are reported by DecodeTree alone.
    if (auto block = detail::DecodeBlock(text)) return std::move(*block);
    if (auto direct = detail::DecodeDirect(text)) return std::move(*direct);
    return detail::DecodeTree(text);
}

// Goes straight to the tree because the two faster decoders take no such option.
Result<Value> DecodeNumbersAsText(std::string_view text) { return detail::DecodeTree(text, true); }

Result<Value> DecodeInOrder(std::string_view text) { return detail::DecodeTree(text, false, true); }

}  // namespace ostra::yaml
