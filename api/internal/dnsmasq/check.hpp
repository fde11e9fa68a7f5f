#pragma once
// The syntax check of a generated file by dnsmasq itself ("dnsmasq --test"), so that a
// restart never feeds the running service a file it would refuse to start with.
#include <optional>
#include <string>

#include "api/internal/base/error.hpp"

namespace central::dnsmasq {

class Checker {
public:
    // Looks for dnsmasq on PATH, then in /usr/sbin and /sbin, which a service user's PATH may lack;
    // without one, Available is false and Check accepts everything.
    static Checker Find();
    bool Available() const { return executable_.has_value(); }
    // Runs "dnsmasq --test --conf-file=PATH" for at most 10 s; the error is dnsmasq's own reason
    // ("bad dhcp-range at line 19 of /etc/dnsmasq.conf").
    Result<void> Check(const std::string& path) const;
    // Checks text as the file at shownPath would be, from a temporary copy in scratchDir; the
    // reason names shownPath.
    Result<void> CheckText(const std::string& text, const std::string& shownPath,
                           const std::string& scratchDir) const;

private:
    std::optional<std::string> executable_;
};

}  // namespace central::dnsmasq
