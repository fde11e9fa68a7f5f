#pragma once
// The kept copy of a file the server replaces (config.yaml.prev, dnsmasq.conf.prev), so
// that an operator can go back one step by hand.
#include <string>
#include <string_view>

#include "api/internal/base/error.hpp"

namespace central::file {

// Copies the file at path to path + ".prev" with its permission bits, before `text` replaces it.
// Nothing is copied when there is no file yet, or when it already holds `text` (the copy then stays
// the last different version).
Result<void> KeepPrevious(const std::string& path, std::string_view text);
// The same, keeping the copy at prev (a name dnsmasq skips inside its conf-dir).
Result<void> KeepPrevious(const std::string& path, std::string_view text, const std::string& prev);

}  // namespace central::file
