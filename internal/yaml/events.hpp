#pragma once
// libyaml's event stream of the first document, with the Go library's limits: nesting depth
// counted from the events (libyaml has none) and a bound on the work of deep flow nesting.
// Both decoders read it: the direct one into values, the node tree one for the exact
// behaviour of rare forms.

#include <yaml.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/error/error.hpp"

namespace ostra::yaml::detail {

// Deepest nesting accepted, as the Go library's scanner limits it.
constexpr int kMaxDepth = 10000;

class EventReader {
public:
    // Go's reader feeds the scanner 512 bytes at a time and checks characters a buffer ahead
    // of it, so of two faults the one met first can depend on that size: the tree decoder
    // reads in such pieces to report the same one; the direct decoder, which leaves every
    // error to the tree decoder, reads in large pieces.
    enum class Pieces : unsigned char { GoSized, Large };

    EventReader(std::string_view text, Pieces pieces);
    ~EventReader();
    EventReader(const EventReader&) = delete;
    EventReader& operator=(const EventReader&) = delete;

    // The next event, valid until the next call; an error reads like the Go library's
    // ("yaml: line 3: ..."). Nothing is read past the end of the first document.
    Result<const yaml_event_t*> Next();

    // Collections open around the next event.
    int Depth() const { return flowDepth_ + blockDepth_; }
    // Flow collections among them.
    int FlowDepth() const { return flowDepth_; }

private:
    static int read(void* data, unsigned char* buffer, size_t size, size_t* sizeRead);
    std::unexpected<Error> libyamlError() const;

    yaml_parser_t parser_;
    yaml_event_t event_;
    bool live_ = false;
    std::string_view input_;
    size_t piece_;
    int flowDepth_ = 0, blockDepth_ = 0;
    uint64_t flowWork_ = 0;
    // Open collections, innermost last: whether each is a flow collection (at most kMaxDepth).
    std::vector<bool> flowStack_;
};

// Whether a scalar event's style keeps it text (quoted, literal or folded).
inline bool IsQuoted(const yaml_event_t& ev) {
    return ev.data.scalar.style != YAML_PLAIN_SCALAR_STYLE &&
           ev.data.scalar.style != YAML_ANY_SCALAR_STYLE;
}

// An event's tag as the decoders compare it: "" when untagged or tagged "!", else the short
// form ("!!int").
std::string EventTag(const yaml_char_t* tag);

}  // namespace ostra::yaml::detail
