// libyaml events -> values in one pass, with no recursion: open collections live on an
// explicit stack. Anything unusual is left to the node tree decoder (decode.cpp), which
// follows the Go library's decoder step by step; this one only has to agree with it on
// what decodes, and to know when to step aside.

#include "internal/yaml/direct.hpp"

#include <string>
#include <unordered_map>
#include <vector>

#include "internal/yaml/events.hpp"
#include "internal/yaml/resolve.hpp"

namespace ostra::yaml::detail {
namespace {

using value::Value;

constexpr int kDeepFlow = 1000;

struct Anchor {
    Value value;
    bool done = false;  // false while its collection is still open
    long steps = 0;     // decode steps the Go decoder spends on it, nested aliases expanded
    int height = 0;     // collections nested in it, itself included, nested aliases expanded
};

// An open collection.
struct Frame {
    Value container;
    std::vector<Value>* items = nullptr;                           // a sequence
    std::map<std::string, Value, std::less<>>* entries = nullptr;  // a mapping
    Value* slot = nullptr;  // a mapping's value to come, once its key is read
    long startSteps = 0;
    int height = 0;  // deepest child
    int anchor = -1;
};

// The Go decoder's alias budget (see decode.cpp): alias expansion may make up only a
// shrinking share of all decode steps as documents grow.
double allowedAliasRatio(long decodeCount) {
    constexpr long low = 400000, high = 4000000;
    if (decodeCount <= low) return 0.99;
    if (decodeCount >= high) return 0.10;
    return 0.99 - 0.89 * (double(decodeCount - low) / double(high - low));
}

// A copy that shares nothing with v: an alias must decode to a value of its own, since the
// store and templates change documents in place.
Value deepCopy(const Value& v) {
    if (!v.IsList() && !v.IsMap()) return v;
    struct Job {
        const Value* from;
        Value* to;
    };
    Value out;
    std::vector<Job> jobs{{&v, &out}};
    while (!jobs.empty()) {
        Job job = jobs.back();
        jobs.pop_back();
        if (job.from->IsList()) {
            const auto& from = job.from->AsList()->items;
            *job.to = Value::MakeList(std::vector<Value>(from.size()));
            auto& to = job.to->AsList()->items;
            for (size_t i = 0; i < from.size(); ++i) jobs.push_back({&from[i], &to[i]});
        } else if (job.from->IsMap()) {
            *job.to = Value::MakeMap();
            auto& to = job.to->AsMap()->entries;
            for (const auto& [k, item] : job.from->AsMap()->entries) {
                jobs.push_back({&item, &to.emplace_hint(to.end(), k, Value())->second});
            }
        } else {
            *job.to = *job.from;
        }
    }
    return out;
}

class DirectDecoder {
public:
    explicit DirectDecoder(std::string_view text) : events_(text, EventReader::Pieces::Large) {
        frames_.reserve(16);
    }

    // The value, or nothing when the tree decoder must answer.
    std::optional<Value> Run();

private:
    // Counts one decode step; false when the alias budget is spent.
    bool step(long n = 1, long aliased = 0) {
        decodeCount_ += n;
        aliasCount_ += aliased;
        return !(aliasCount_ > 100 && decodeCount_ > 1000 &&
                 double(aliasCount_) / double(decodeCount_) > allowedAliasRatio(decodeCount_));
    }

    // Gives a finished value, height collections deep, to the open collection (or makes it
    // the document).
    void place(Value v, int height);
    // Takes a mapping key; false when the tree decoder must read this mapping.
    bool key(const yaml_event_t& ev);
    // A new definition of the anchor name; it hides an earlier one of that name from here on.
    int anchor(const yaml_char_t* name) {
        if (!name) return -1;
        anchors_.emplace_back();
        anchorIndex_.insert_or_assign(reinterpret_cast<const char*>(name), anchors_.size() - 1);
        return static_cast<int>(anchors_.size() - 1);
    }

    EventReader events_;
    std::vector<Frame> frames_;
    std::vector<Anchor> anchors_;
    std::unordered_map<std::string, size_t> anchorIndex_;
    Value root_;
    long decodeCount_ = 1;  // the document node
    long aliasCount_ = 0;
    std::string error_;  // a scalar's fault, left for the tree decoder to report
};

void DirectDecoder::place(Value v, int height) {
    if (frames_.empty()) {
        root_ = std::move(v);
        return;
    }
    Frame& f = frames_.back();
    if (height > f.height) f.height = height;
    if (f.items) {
        f.items->push_back(std::move(v));
    } else {
        // Keys are taken by key(); what arrives here is a value.
        *f.slot = std::move(v);
        f.slot = nullptr;
    }
}

// A mapping key: plain text only. Everything else (merge keys, null, numbers, collections,
// aliases, tags) and every repeated key goes to the tree decoder.
bool DirectDecoder::key(const yaml_event_t& ev) {
    if (ev.type != YAML_SCALAR_EVENT || ev.data.scalar.anchor) return false;
    if (!EventTag(ev.data.scalar.tag).empty()) return false;
    std::string_view text(reinterpret_cast<const char*>(ev.data.scalar.value),
                          ev.data.scalar.length);
    if (!IsQuoted(ev) && (text == "<<" || (!IsTimestamp(text) && !ResolvesToStr(text))))
        return false;
    Frame& f = frames_.back();
    // Keys often come in order (sorted files, numbered names): then the hint saves the search.
    size_t before = f.entries->size();
    auto it = f.entries->try_emplace(f.entries->end(), std::string(text));
    if (f.entries->size() == before) return false;
    f.slot = &it->second;
    return step();
}

std::optional<Value> DirectDecoder::Run() {
    for (;;) {
        auto next = events_.Next();
        if (!next) return std::nullopt;
        const yaml_event_t& ev = **next;
        if (!frames_.empty() && frames_.back().entries && !frames_.back().slot &&
            ev.type != YAML_MAPPING_END_EVENT) {
            if (!key(ev)) return std::nullopt;
            continue;
        }
        switch (ev.type) {
            case YAML_DOCUMENT_END_EVENT:
            case YAML_STREAM_END_EVENT:
                // Only the first document counts; the rest of the stream is never read.
                return std::move(root_);
            case YAML_ALIAS_EVENT: {
                auto it = anchorIndex_.find(reinterpret_cast<const char*>(ev.data.alias.anchor));
                if (it == anchorIndex_.end()) return std::nullopt;
                const Anchor& a = anchors_[it->second];
                if (!a.done) return std::nullopt;
                if (static_cast<int>(frames_.size()) + a.height > kMaxDepth) return std::nullopt;
                // The alias node, then every step of its target again, all of them aliased.
                if (!step(1 + a.steps, a.steps)) return std::nullopt;
                place(deepCopy(a.value), a.height);
                break;
            }
            case YAML_SCALAR_EVENT: {
                if (!step()) return std::nullopt;
                const auto& s = ev.data.scalar;
                std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
                Value v;
                if (!ScalarValue(s.tag ? EventTag(s.tag) : std::string(), IsQuoted(ev), text, v,
                                 error_)) {
                    return std::nullopt;
                }
                if (int a = anchor(s.anchor); a >= 0) anchors_[a] = Anchor{v, true, 1, 0};
                place(std::move(v), 0);
                break;
            }
            case YAML_SEQUENCE_START_EVENT:
            case YAML_MAPPING_START_EVENT: {
                // libyaml slows down with the flow depth (see events.hpp): a deep flow document
                // is read once, by the tree decoder, which bounds that work.
                if (events_.FlowDepth() > kDeepFlow) return std::nullopt;
                bool seq = ev.type == YAML_SEQUENCE_START_EVENT;
                Frame f;
                f.startSteps = decodeCount_;
                if (!step()) return std::nullopt;
                const yaml_char_t* tag =
                    seq ? ev.data.sequence_start.tag : ev.data.mapping_start.tag;
                const yaml_char_t* name =
                    seq ? ev.data.sequence_start.anchor : ev.data.mapping_start.anchor;
                // Tagged collections keep the tree decoder's word on what the tag means.
                if (!EventTag(tag).empty()) return std::nullopt;
                if (seq) {
                    f.container = Value::MakeList();
                    f.items = &f.container.AsList()->items;
                } else {
                    f.container = Value::MakeMap();
                    f.entries = &f.container.AsMap()->entries;
                }
                f.anchor = anchor(name);
                frames_.push_back(std::move(f));
                break;
            }
            case YAML_SEQUENCE_END_EVENT:
            case YAML_MAPPING_END_EVENT: {
                Frame f = std::move(frames_.back());
                frames_.pop_back();
                // Long sequences grew by doubling; what is kept should not carry the slack.
                if (f.items && f.items->capacity() - f.items->size() > 64) f.items->shrink_to_fit();
                int height = f.height + 1;
                if (f.anchor >= 0) {
                    anchors_[f.anchor] =
                        Anchor{f.container, true, decodeCount_ - f.startSteps, height};
                }
                place(std::move(f.container), height);
                break;
            }
            default: break;
        }
    }
}

}  // namespace

std::optional<Value> DecodeDirect(std::string_view text) {
    DirectDecoder d(text);
    return d.Run();
}

}  // namespace ostra::yaml::detail
