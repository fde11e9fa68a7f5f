#pragma once
// What the server knows about dnsmasq's running configuration: the outcome of the last
// restart it ran, and the file that restart started the service with, kept in the data
// directory so that a restart of the server does not forget it.
#include <mutex>
#include <optional>
#include <string>

#include "api/internal/base/json.hpp"

namespace central::dnsmasq {

class RestartRecord {
public:
    // Reads the record kept at path, if there is one.
    void Open(std::string path);
    // Notes a restart's outcome; text is the file it started dnsmasq with, when it did.
    void Record(bool ok, const std::string& detail, const std::string* text);
    // The answer of the status route for the file at dnsmasqConf:
    // {"lastRestart":{"at","detail","ok"}|null,"restartPending":bool,"written":bool}.
    std::string StatusJSON(const std::string& dnsmasqConf) const;

private:
    struct Outcome {
        std::string at;  // RFC 3339, UTC
        bool ok = false;
        std::string detail;
    };
    void save() const;
    void writeOutcome(json::Writer& w) const;

    mutable std::mutex mu_;
    std::string path_;
    std::optional<Outcome> last_;
    std::optional<std::string> restartedWith_;
};

}  // namespace central::dnsmasq
