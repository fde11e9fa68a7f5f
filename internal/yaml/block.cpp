// Documents in the layout the writer gives them, decoded line by line without libyaml: block
// mappings and sequences whose scalars are plain one-liners, double-quoted texts without
// escapes, and literal blocks. libyaml spends some hundred instructions on each byte of a
// plain scalar; this reads a line in a few passes. Anything else (flow collections other than
// an empty one, anchors, tags, comments after content, multi-line plain or quoted text, tabs,
// bytes outside printable ASCII, a key that is not text, a repeated key) is left to the
// event decoders, which answer every form and report every fault.

#include <string>
#include <vector>

#include "internal/yaml/direct.hpp"
#include "internal/yaml/emitter.hpp"
#include "internal/yaml/resolve.hpp"

namespace ostra::yaml::detail {
namespace {

using value::Value;

// libyaml refuses an implicit key longer than 1024 characters; deeper nesting than this is
// left to the decoders that know the limits.
constexpr size_t kMaxKey = 1024;
constexpr size_t kMaxFrames = 1000;

// An open collection: the column of its entries, and where they go.
struct Frame {
    size_t indent;
    std::map<std::string, Value, std::less<>>* entries = nullptr;
    std::vector<Value>* items = nullptr;
};

// Whether s, which does not end in a blank, may begin a plain scalar on its own: no
// indicator first, "-" only before a non-blank.
bool plainStart(std::string_view s) {
    if (s[0] == '-') return s.size() > 1 && s[1] != ' ';
    return s[0] != '?' && s[0] != ':' && !IsLeadingIndicator(s[0]);
}

class BlockDecoder {
public:
    explicit BlockDecoder(std::string_view text) : text_(text) {}

    std::optional<Value> Run() {
        Value root;
        std::string_view line;
        size_t indent = 0;
        while (nextLine(line, indent)) {
            std::string_view rest = line.substr(indent);
            if (rest.back() == ' ' || rest.find(" #") != std::string_view::npos) return {};
            if (frames_.empty()) {
                if (indent != 0 || !root.IsNil()) return {};
                root = Value::MakeMap();
                frames_.push_back({0, &root.AsMap()->entries});
            } else if (pending_) {
                // A key with nothing after it: what is indented deeper is its value.
                if (indent > pendingIndent_) {
                    if (frames_.size() >= kMaxFrames) return {};
                    if (rest.starts_with("- ")) {
                        *pending_ = Value::MakeList();
                        frames_.push_back({indent, nullptr, &pending_->AsList()->items});
                    } else {
                        *pending_ = Value::MakeMap();
                        frames_.push_back({indent, &pending_->AsMap()->entries});
                    }
                } else if (indent == pendingIndent_ && rest[0] == '-') {
                    return {};  // a sequence at its key's column
                }
                pending_ = nullptr;
            }
            while (frames_.back().indent > indent) {
                frames_.pop_back();
                if (frames_.empty()) return {};
            }
            if (frames_.back().indent != indent) return {};
            if (!frames_.back().items) {
                if (!entry(frames_.back(), rest)) return {};
                continue;
            }
            if (!rest.starts_with("- ")) return {};
            size_t skip = rest.find_first_not_of(' ', 1);
            std::string_view item = rest.substr(skip);
            auto& items = *frames_.back().items;
            if (keyEnd(item) == std::string_view::npos) {
                Value v;
                if (!scalar(item, v)) return {};
                items.push_back(std::move(v));
                continue;
            }
            // "- key: value": a mapping whose entries line up with this first key.
            if (frames_.size() >= kMaxFrames) return {};
            items.push_back(Value::MakeMap());
            frames_.push_back({indent + skip, &items.back().AsMap()->entries});
            if (!entry(frames_.back(), item)) return {};
        }
        if (!eofOk_ || root.IsNil()) return {};
        return root;
    }

private:
    // The next line with content (blank and comment lines are skipped), and its indent. A
    // byte the decoder does not take stops the reading.
    bool nextLine(std::string_view& line, size_t& indent) {
        while (pos_ < text_.size()) {
            if (!take(line)) return false;
            indent = line.find_first_not_of(' ');
            if (indent == std::string_view::npos || line[indent] == '#') continue;
            // Document markers and directives at the start of a line.
            if (indent == 0 && (line.starts_with("---") || line.starts_with("..."))) {
                eofOk_ = false;
                return false;
            }
            return true;
        }
        return false;
    }

    // The next line as it is; false (and the whole document left alone) for a byte outside
    // printable ASCII, tabs and carriage returns among them.
    bool take(std::string_view& line) {
        size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        line = text_.substr(pos_, end - pos_);
        pos_ = end + 1;
        for (char c : line) {
            if (c < ' ' || c > '~') {
                eofOk_ = false;
                return false;
            }
        }
        return true;
    }

    // Where the key of "key: value" or "key:" ends; npos when s is not such an entry.
    static size_t keyEnd(std::string_view s) {
        for (size_t i = s.find(':'); i != std::string_view::npos; i = s.find(':', i + 1)) {
            if (i + 1 == s.size() || s[i + 1] == ' ') return i;
        }
        return std::string_view::npos;
    }

    bool entry(const Frame& f, std::string_view s) {
        size_t end = keyEnd(s);
        if (end == 0 || end == std::string_view::npos || end > kMaxKey) return false;
        std::string_view key = s.substr(0, end);
        if (key.back() == ' ' || !plainStart(key)) return false;
        // Keys that read as another type (or merge) make a general mapping: not here.
        if (key == "<<" || (!IsTimestamp(key) && !ResolvesToStr(key))) return false;
        size_t before = f.entries->size();
        auto it = f.entries->try_emplace(f.entries->end(), std::string(key));
        if (f.entries->size() == before) return false;
        Value& slot = it->second;
        size_t start = s.find_first_not_of(' ', end + 1);
        if (start == std::string_view::npos) {
            pending_ = &slot;
            pendingIndent_ = f.indent;
            return true;
        }
        std::string_view v = s.substr(start);
        if (v == "|") return literal(f.indent, slot);
        return scalar(v, slot);
    }

    // A scalar written on one line.
    bool scalar(std::string_view v, Value& out) {
        if (v == "[]") {
            out = Value::MakeList();
            return true;
        }
        if (v == "{}") {
            out = Value::MakeMap();
            return true;
        }
        if (v[0] == '"') {
            std::string_view inner = v.substr(1);
            if (inner.empty() || inner.back() != '"') return false;
            inner.remove_suffix(1);
            if (inner.find_first_of("\"\\") != std::string_view::npos) return false;
            return ScalarValue("", true, inner, out, error_);
        }
        if (!plainStart(v) || v.back() == ':' || v.find(": ") != std::string_view::npos)
            return false;
        return ScalarValue("", false, v, out, error_);
    }

    // A literal block ("key: |") below a key at column parent: its lines, up to the first
    // one indented less than the first, each kept with its line break.
    bool literal(size_t parent, Value& out) {
        std::string content;
        size_t indent = 0;
        while (pos_ < text_.size()) {
            size_t mark = pos_;
            std::string_view line;
            if (!take(line)) return false;
            size_t at = line.find_first_not_of(' ');
            // Blank lines in or after a block follow rules of their own: not here.
            if (at == std::string_view::npos || line.back() == ' ') return false;
            if (indent == 0) {
                if (at <= parent) return false;
                indent = at;
            }
            if (at < indent) {
                pos_ = mark;
                break;
            }
            if (pos_ > text_.size()) return false;  // the last line has no line break
            content.append(line.substr(indent));
            content += '\n';
        }
        if (content.empty()) return false;
        return ScalarValue("", true, content, out, error_);
    }

    std::string_view text_;
    size_t pos_ = 0;
    bool eofOk_ = true;
    std::vector<Frame> frames_;
    Value* pending_ = nullptr;
    size_t pendingIndent_ = 0;
    std::string error_;
};

}  // namespace

std::optional<Value> DecodeBlock(std::string_view text) { return BlockDecoder(text).Run(); }

}  // namespace ostra::yaml::detail
