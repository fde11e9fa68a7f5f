#pragma once
// Text from outside (a peer, a tool, a setting) made safe to show, log or put into a path.

#include <cstdint>
#include <string>
#include <string_view>

namespace ostra::base {

// Whether line feeds, carriage returns and tabs survive ReplaceControls: kept where text
// is echoed with its lines, replaced where it must stay on one log line.
enum class Layout : uint8_t { Keep, Replace };

// Every control character (C0, DEL, and C1 written as UTF-8) becomes '?', so that no
// escape sequence reaches a terminal and no line break forges a log line.
std::string ReplaceControls(std::string_view text, Layout layout);

// A size as people read it: "64 MiB", "3 KiB", "1 GiB", or "4095 bytes" when it is no
// whole number of a larger unit.
std::string SizeText(uint64_t bytes);

// Whether v, used as one path component or one segment of an address, could change what
// it names: ".", "..", a separator, a query or fragment mark, a control character or
// white space (Unicode's, as Go's unicode.IsSpace has it).
bool SteersPathOrAddress(std::string_view v);

}  // namespace ostra::base
