#include "api/internal/data/paths.hpp"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "api/internal/base/file.hpp"
#include "api/internal/base/log.hpp"
#include "internal/base/path.hpp"

namespace central::data {

bool DetectDevelopment(const char* runEnvironment, const char* invocationID,
                       const std::string* executable) {
    if (runEnvironment && std::string_view(runEnvironment) == "development") return true;
    if (invocationID && *invocationID) return false;
    if (!executable) return true;
    return executable->find("/usr/bin") == std::string::npos &&
           executable->find("/usr/local/bin") == std::string::npos;
}

bool Manager::isDevelopmentMode() {
    char buf[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    return DetectDevelopment(std::getenv(kEnvironmentVariable), std::getenv("INVOCATION_ID"),
                             n > 0 ? &exe : nullptr);
}

namespace {

// The directory that holds file, or the file a symbolic link names: where the server's atomic
// writes of it put their temporary files.
std::string directoryOf(const std::string& file) {
    char buf[PATH_MAX];
    std::string target = ::realpath(file.c_str(), buf) ? std::string(buf) : file;
    auto slash = target.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : target.substr(0, slash);
}

// Clears what writes cut short by a kill left in the directories the server writes (no write of
// this process has started yet).
void removeStaleTemporaries(const Paths& p) {
    std::vector<std::string> done;
    int removed = 0;
    auto clear = [&](const std::string& dir, int depth) {
        for (auto& d : done)
            if (d == dir) return;
        done.push_back(dir);
        removed += file::RemoveStaleTemporaries(dir, depth);
    };
    clear(p.AssetsDir, 3);  // the assets' own subdirectories hold downloads
    clear(p.TftpDir, 0);
    clear(p.DataDir, 0);
    clear(directoryOf(p.ConfigFile), 0);
    clear(directoryOf(p.DnsmasqConf), 0);
    if (removed > 0) log::Print("Removed " + std::to_string(removed) + " stale temporary files");
}

}  // namespace

Result<void> Manager::Initialize() {
    isDev_ = isDevelopmentMode();
    if (isDev_) {
        char buf[PATH_MAX];
        if (::getcwd(buf, sizeof buf) == nullptr)
            return fail("failed to get current directory: getwd: " + ErrnoText(errno));
        dataDir_ = JoinPath(buf, ".ostracloud");
        log::Print("Running in development mode, using data directory: " + dataDir_);
    } else {
        // OSTRA_CENTRAL_ROOT is a staging root for checking an installation (and for tests) without
        // touching the system's files.
        const char* root = std::getenv("OSTRA_CENTRAL_ROOT");
        root_ = root ? root : "";
        dataDir_ = underRoot("/var/lib/ostra-cloud-central");
        log::Print("Running in production mode, using data directory: " + dataDir_);
    }
    Paths p = GetPaths();
    for (const std::string* dir : {&p.DataDir, &p.LogsDir, &p.AssetsDir}) {
        if (auto st = file::MkdirAll(*dir, 0755); !st)
            return failWrap(st.error(), "failed to create directory " + *dir);
    }
    removeStaleTemporaries(p);
    log::Print("Data directory structure initialized at: " + dataDir_);
    return {};
}

std::string Manager::underRoot(const std::string& path) const {
    return root_.empty() ? path : JoinPath(root_, path);
}

Paths Manager::GetPaths() const {
    if (isDev_) {
        return Paths{JoinPath(dataDir_, "config.yaml"),  dataDir_,
                     JoinPath(dataDir_, "logs"),         JoinPath(dataDir_, "assets"),
                     JoinPath(dataDir_, "dnsmasq.conf"), JoinPath(dataDir_, "assets/tftp")};
    }
    // dnsmasq reads /etc/dnsmasq.d/ and serves TFTP from /var/ftpd: the package owns
    // both places, so the generated file works there as it is.
    return Paths{underRoot("/etc/ostra-cloud-central/config.yaml"),
                 dataDir_,
                 underRoot("/var/log/ostra-cloud-central"),
                 underRoot("/var/www/html/ostra-central"),
                 underRoot("/etc/dnsmasq.d/ostra-cloud-central.conf"),
                 underRoot("/var/ftpd")};
}

}  // namespace central::data
