// A scalar's value as the Go library decodes it into interface{}, shared by both decoders.

#include "internal/yaml/resolve.hpp"

namespace ostra::yaml::detail {
namespace {

// Go's base64.StdEncoding.DecodeString: padded, line breaks ignored.
bool decodeBase64(std::string_view in, std::string& out) {
    // Gives the 6-bit value of a character, or -1 outside the alphabet. '=' is not in it and is
    // handled separately below.
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    // Line breaks go first so that the length test and the groups of four count only data and
    // padding. Empty input then decodes to empty output.
    std::string s;
    s.reserve(in.size());
    for (char c : in) {
        if (c != '\r' && c != '\n') s += c;
    }
    if (s.size() % 4 != 0) return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s[i + k];
            if (c == '=') {
                // Padding may stand only in the last group, in its third or fourth place.
                if (i + 4 != s.size() || k < 2) return false;
                v[k] = 0;
                ++pad;
            } else {
                // Once padding has begun, only more padding may follow, so "QQ=A" fails.
                if (pad) return false;
                v[k] = val(c);
                if (v[k] < 0) return false;
            }
        }
        // Four 6-bit values make 24 bits, or three bytes, less one per '='. "TWE=" gives 19, 22,
        // 4, 0, so n is 0x4D6100 and the two bytes written are "Ma".
        uint32_t n = (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) |
                     uint32_t(v[3]);
        out += static_cast<char>(n >> 16);
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
        if (pad < 1) out += static_cast<char>(n & 0xff);
    }
    return true;
}

}  // namespace

bool ScalarValue(std::string_view tag, bool quoted, std::string_view text, value::Value& out,
                 std::string& error) {
    using value::Value;
    // Quoting matters only without a tag: a quoted "5" is text, but tagged !!int it becomes the
    // integer 5.
    if (tag.empty()) {
        // Quoted text and timestamp-like plain text stay text, as the store reads documents.
        if (quoted || IsTimestamp(text)) {
            out = Value::String(std::string(text));
            return true;
        }
    } else if (tag == "!!timestamp" || tag == "!!str") {
        out = Value::String(std::string(text));
        return true;
    }
    Resolved r = Resolve(tag, text);
    // Tested before the switch because a mismatch also carries kind Str and would otherwise pass
    // as text.
    if (!r.error.empty()) {
        error = std::move(r.error);
        return false;
    }
    switch (r.kind) {
        case Kind::Null: out = Value(); break;
        case Kind::Bool: out = Value::Bool(r.b); break;
        case Kind::Int: out = Value::Int(r.i); break;
        case Kind::Uint: out = Value::Uint(r.u, value::types::Uint64); break;
        case Kind::Float: out = Value::Float(r.f); break;
        // Comes from tags outside the core schema: !!binary is decoded, others keep their text.
        case Kind::Other:
            if (tag == "!!binary") {
                // Decoded into a local so that out is untouched when the data is bad.
                std::string data;
                if (!decodeBase64(text, data)) {
                    error = "!!binary value contains invalid base64 data";
                    return false;
                }
                out = Value::String(std::move(data));
                break;
            }
            out = Value::String(std::string(text));
            break;
        default: out = Value::String(std::string(text)); break;
    }
    return true;
}

}  // namespace ostra::yaml::detail
