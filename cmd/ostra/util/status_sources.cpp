// The two lines of ostra status that say where the installation and the cluster come from.

#include <sys/stat.h>

#include <cstdlib>

#include "cmd/ostra/util/util.hpp"
#include "internal/external/childenv.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd::util {

// Prints at most two lines. The first needs a non-empty root and words its origin: none gives
// "from OC_ROOT", "installed with ostra" stays as it is, and others get "from " in front.
void reportSources(const environment::Environment& env) {
    if (!env.OCRoot().empty()) {
        const std::string& origin = installationOrigin();
        output::Info("Installation: " + (origin.empty() ? std::string("from OC_ROOT")
                                         : origin == "installed with ostra" ? origin
                                                                            : "from " + origin));
    }
    // A non-empty KUBECONFIG ends the function, so the project's file is named just when the
    // variable is unset or empty and the path is a regular file.
    if (const char* set = std::getenv("KUBECONFIG"); set && *set) {
        output::Info("kubectl uses KUBECONFIG: " + std::string(set));
        return;
    }
    std::string kubeconfig = external::ProjectKubeconfig(env.OCHome());
    struct stat st {};
    if (!kubeconfig.empty() && ::stat(kubeconfig.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        output::Info("kubectl uses the project's kubeconfig: " + kubeconfig);
}

}  // namespace ostra::cmd::util
