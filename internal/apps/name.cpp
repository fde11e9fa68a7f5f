/*
 * Refuses an application name at the first rule it breaks: checks on the whole name come first,
 * then badCharacter judges each byte and returns an empty view for one it accepts.
 */
#include "internal/apps/name.hpp"

#include <string>

#include "internal/strconv/quote.hpp"

namespace ostra::apps {
namespace {

std::string_view badCharacter(unsigned char c) {
    if (c == '/' || c == '\\') return "path separator";
    if (c == '.' || c == '[' || c == ']') return "dot-path character";
    if (c == ' ' || (c >= '\t' && c <= '\r')) return "white space";
    if (c < 0x20 || c == 0x7f) return "control character";
    return {};
}

}  // namespace

Result<void> ValidateAppName(std::string_view name) {
    auto refuse = [&](std::string_view why) {
        return fail("invalid app name " + strconv::Quote(name) + ": " + std::string(why));
    };
    if (name.empty()) return refuse("empty");
    if (name == "." || name == "..") return refuse("not a directory name");
    // front() needs at least one character, which the check for an empty name guarantees.
    if (name.front() == '-') return refuse("starts with '-'");
    // As unsigned char, the bytes of non-ASCII UTF-8 text stay above 0x7f and pass; negative
    // values would count as control characters.
    for (unsigned char c : name) {
        if (auto why = badCharacter(c); !why.empty())
            return refuse(std::string("holds a ") + std::string(why));
    }
    return {};
}

}  // namespace ostra::apps
