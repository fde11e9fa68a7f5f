/*
 * Works out the installation root and the project home, and builds the project's paths from the
 * home. New fills both from the environment, falling back to an upward search for the home.
 * Validate and the Requires methods answer different questions: Validate checks on disk whatever
 * is set and accepts an empty value, while the Requires methods reject an empty value and never
 * look at the disk. A command that needs a usable project therefore needs both.
 */
#include "internal/environment/environment.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "internal/fsutil/fsutil.hpp"

namespace ostra::environment {
namespace {

using fsutil::JoinPath;

constexpr const char* kProjectRequired =
    "this command requires a Ostra Zirer project directory. Run 'ostra setup scaffold' to "
    "create one, or run from within an existing project";
constexpr const char* kInstallationRequired =
    "OC_ROOT is not set. Please set the OC_ROOT environment variable to your Ostra Zirer "
    "installation directory";

// An unset variable and one set to nothing both come back as "", so callers have a single case to
// test.
std::string envOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// Existence and kind of a directory the environment names.
Result<void> checkDirectory(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a directory passes.
    if (::stat(path.c_str(), &st) != 0) {
        return fail("directory does not exist: " + fsutil::PathError("stat", path, errno));
    }
    if (!S_ISDIR(st.st_mode)) return fail("path is not a directory: " + path);
    return {};
}

}  // namespace

std::string InstalledRoot() {
    char self[4096];
    // readlink adds no terminating null, so the text is taken by the returned length.
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    std::string bin = fsutil::DirName(std::string_view(self, static_cast<size_t>(n)));
    std::string root = fsutil::CleanPath(bin + "/../share/ostra");
    return fsutil::IsDirectory(JoinPath(root, "bin")) ? root : "";
}

Result<std::string> DetectOCHome() {
    auto cwd = fsutil::CurrentDirectory();
    if (!cwd) return failWrap(cwd.error(), "getting current directory");
    std::string dir = *cwd;
    // Each directory is tested before its parent, so the nearest project wins: from /srv/p/apps
    // with the marker in /srv/p, the second pass returns /srv/p. At the top DirName gives back the
    // same directory, which ends the search with an empty string; that is a success, and only an
    // unreadable current directory is an error.
    while (true) {
        if (fsutil::IsDirectory(JoinPath(dir, ".ostracloud"))) return dir;
        std::string parent = fsutil::DirName(dir);
        if (parent == dir) return std::string();
        dir = parent;
    }
}

Environment Environment::New() {
    Environment env;
    env.ocRoot_ = envOr("OC_ROOT");
    std::string home = envOr("OC_HOME");
    if (!home.empty()) {
        // Taken as given, with no search and no check; a wrong directory shows up only in
        // Validate.
        env.ocHome_ = home;
        return env;
    }
    // A failed search is treated like one that found nothing: the home stays empty and
    // RequiresProject reports it later. A home that was found is also exported, because
    // ProjectChildEnv reads OC_HOME from the environment and not from this object.
    if (auto found = DetectOCHome(); found && !found->empty()) {
        env.ocHome_ = *found;
        ::setenv("OC_HOME", found->c_str(), 1);
    }
    return env;
}

Result<void> Environment::Validate() const {
    if (!ocRoot_.empty()) {
        if (auto r = validateOCRoot(); !r) return failWrap(r.error(), "invalid OC_ROOT");
    }
    if (!ocHome_.empty()) {
        if (auto r = validateOCHome(); !r) return failWrap(r.error(), "invalid OC_HOME");
    }
    return {};
}

Result<void> Environment::validateOCRoot() const {
    OSTRA_CHECK(checkDirectory(ocRoot_));
    if (!fsutil::IsDirectory(JoinPath(ocRoot_, "bin"))) {
        return fail("bin directory not found, this may not be a Ostra Zirer installation");
    }
    return {};
}

Result<void> Environment::validateOCHome() const {
    OSTRA_CHECK(checkDirectory(ocHome_));
    if (!fsutil::IsDirectory(JoinPath(ocHome_, ".ostracloud"))) {
        return fail("not a Ostra Zirer project directory (missing .ostracloud marker)");
    }
    return {};
}

Result<void> Environment::RequiresProject() const {
    if (ocHome_.empty()) return fail(kProjectRequired);
    return {};
}

Result<void> Environment::RequiresInstallation() const {
    if (ocRoot_.empty()) return fail(kInstallationRequired);
    return {};
}

// A project counts as configured when both directories are known.
bool Environment::IsConfigured() const { return !ocRoot_.empty() && !ocHome_.empty(); }

// Without a home, this and the path methods below return "" because a bare "config.yaml" would be
// looked up in the current directory.
std::string Environment::ConfigPath() const {
    return ocHome_.empty() ? "" : JoinPath(ocHome_, "config.yaml");
}
std::string Environment::SecretsPath() const {
    return ocHome_.empty() ? "" : JoinPath(ocHome_, "secrets.yaml");
}
std::string Environment::AppsDir() const {
    return ocHome_.empty() ? "" : JoinPath(ocHome_, "apps");
}
std::string Environment::OstraCloudDir() const {
    return ocHome_.empty() ? "" : JoinPath(ocHome_, ".ostracloud");
}
std::string Environment::CacheDir() const {
    return ocHome_.empty() ? "" : JoinPath(ocHome_, ".ostracloud/cache");
}

}  // namespace ostra::environment
