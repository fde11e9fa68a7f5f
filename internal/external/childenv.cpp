/*
 * Collects the variables a child process gets on top of the inherited environment. Each is added
 * only when its value can be determined, so a failed lookup leaves the variable out and is not an
 * error.
 */
#include "internal/external/childenv.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace ostra::external {

std::string ProjectKubeconfig(const std::string& home) {
    if (home.empty()) return "";
    // "/srv/p" and "/srv/p/" give the same path. The empty case has to return first, since back()
    // needs at least one character.
    return home + (home.back() == '/' ? "" : "/") + ".ostracloud/talos/kubeconfig";
}

EnvOverlay ProjectChildEnv() {
    EnvOverlay env;
    char self[PATH_MAX];
    if (ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1); n > 0)
        env.emplace_back("OSTRA", std::string(self, static_cast<size_t>(n)));
    const char* set = std::getenv("KUBECONFIG");
    const char* home = std::getenv("OC_HOME");
    if ((set == nullptr || *set == '\0') && home != nullptr) {
        std::string kubeconfig = ProjectKubeconfig(home);
        struct stat st {};
        // Absolute: install.sh runs in a directory of its own, where a relative home is wrong.
        char resolved[PATH_MAX];
        if (!kubeconfig.empty() && ::stat(kubeconfig.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::realpath(kubeconfig.c_str(), resolved) != nullptr)
            env.emplace_back("KUBECONFIG", resolved);
    }
    return env;
}

}  // namespace ostra::external
