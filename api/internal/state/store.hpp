#pragma once
// The one owner of the configuration state: the document in memory, config.yaml and
// dnsmasq.conf (each with its kept copy). Every change writes config.yaml, then
// dnsmasq.conf, then swaps the document in memory, under one lock, so that after any set
// of concurrent changes the three agree with the last one that succeeded. Readers take an
// immutable snapshot and never wait for a writer's disk.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/internal/base/error.hpp"
#include "api/internal/config/config.hpp"
#include "api/internal/dnsmasq/config.hpp"

namespace central::state {

using Snapshot = std::shared_ptr<const config::Config>;

// Outcome of a change: which step failed, if one did, and why.
struct Change {
    enum class Failed { Nothing, Exists, Missing, Config, Dnsmasq };
    Failed failed = Failed::Nothing;
    Error error;          // the reason, for Config and Dnsmasq
    std::string dnsmasq;  // the dnsmasq.conf text written, when one was
    bool ok() const { return failed == Failed::Nothing; }
};

class Store {
public:
    Store(const dnsmasq::ConfigGenerator& generator) : generator_(generator) {}

    // Sets the two files and loads config.yaml; the error is the load's.
    Result<void> Open(std::string configPath, std::string dnsmasqPath,
                      std::string_view defaultHost);

    Snapshot Current() const;

    // Answers the document as config.yaml holds it: from memory while the file is the one the store
    // last wrote or read, else loaded anew and swapped in under the lock (a hand edit reaches the
    // server this way). A file that does not load leaves memory as it is and is the error.
    Result<Snapshot> Refresh(std::string_view defaultHost);

    // Stores patch applied onto the current document (or an empty one) with the defaults, unless
    // the current document is complete (Exists). Writes config.yaml only.
    Change Create(const config::Patch& patch, std::string_view defaultHost);

    // Applies patch onto the complete current document (Missing when there is none) and writes
    // config.yaml and dnsmasq.conf.
    Change Update(const config::Patch& patch, std::string_view defaultHost);

    // Writes text, as sent, as config.yaml; parsed is what it loads as. dnsmasq.conf follows; its
    // failure leaves the configuration saved.
    Change ReplaceText(const std::string& text, config::Config parsed,
                       std::string_view defaultHost);

    // Writes dnsmasq.conf from the document in memory (Missing when it is not complete).
    Change WriteDnsmasq();

private:
    // Identity of config.yaml as last written or read: a hand edit changes it.
    struct Identity {
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        int64_t mtime = 0, ctime = 0;
        bool operator==(const Identity&) const = default;
    };
    std::optional<Identity> identify() const;
    // Loads config.yaml when it changed on disk; callers hold mu_.
    Result<void> syncLocked(std::string_view defaultHost);
    // Writes config.yaml (and dnsmasq.conf when dnsmasqText is given), then swaps.
    Change commitLocked(const std::string& yaml, config::Config cfg,
                        const std::string* dnsmasqText);
    void publish(config::Config cfg, std::optional<Identity> identity);
    std::pair<Snapshot, uint64_t> versioned() const;

    const dnsmasq::ConfigGenerator& generator_;
    std::string configPath_, dnsmasqPath_;

    std::mutex mu_;  // held by every change for its writes and swap

    mutable std::mutex snapMu_;  // guards the three below, only for a copy
    Snapshot current_;
    std::optional<Identity> known_;
    uint64_t version_ = 0;  // counts the swaps, so a prepared change knows its base moved
};

}  // namespace central::state
