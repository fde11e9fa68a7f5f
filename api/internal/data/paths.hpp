#pragma once
// The data directory manager: decides once between development and production mode and
// is the only source of the server's file and directory paths.
#include <string>

#include "api/internal/base/error.hpp"
#include "internal/base/path.hpp"

namespace central::data {

struct Paths {
    std::string ConfigFile;
    std::string DataDir;
    std::string LogsDir;
    std::string AssetsDir;
    std::string DnsmasqConf;
    std::string TftpDir;  // the iPXE loaders: the TFTP root dnsmasq.conf names in production
};

// The run-environment variable: "development" selects development mode.
inline constexpr const char* kEnvironmentVariable = "OSTRA_ENV";

class Manager {
public:
    // Detects the mode, fixes the data directory and creates the directories.
    Result<void> Initialize();
    Paths GetPaths() const;
    bool IsDevelopment() const { return isDev_; }

private:
    static bool isDevelopmentMode();
    std::string underRoot(const std::string& path) const;
    std::string dataDir_;
    std::string root_;  // production paths lie below it; empty: the system's own
    bool isDev_ = true;
};

// The mode rule on its inputs: the run-environment variable, the INVOCATION_ID variable (null when
// unset) and the executable's path (null when unknown).
bool DetectDevelopment(const char* runEnvironment, const char* invocationID,
                       const std::string* executable);

using ostra::base::JoinPath;

}  // namespace central::data
