#pragma once
// Machine configurations compared with their secrets out of sight.

#include <string>
#include <string_view>

namespace ostra::cmd::cluster {

// The text with the value of every key, token and certificate (token, crt, key, secret,
// the encryption secrets, cluster.id) replaced by "<redacted sha256:…>": the first 16 hex
// digits of its SHA-256, so a change still shows. Comments stay.
std::string redactMachineConfig(std::string_view text);

// A unified diff (three lines of context) of two texts; empty when they are equal.
std::string unifiedDiff(std::string_view before, std::string_view after,
                        const std::string& beforeName, const std::string& afterName);

}  // namespace ostra::cmd::cluster
