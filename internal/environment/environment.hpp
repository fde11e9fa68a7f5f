#pragma once
// The installation root and project home of one command, and the project paths derived
// from the home.

#include <string>

#include "internal/error/error.hpp"

namespace ostra::environment {

class Environment {
public:
    // Reads OC_ROOT and OC_HOME; without OC_HOME, searches upwards for a project and
    // exports what it finds. Never fails.
    static Environment New();

    Result<void> Validate() const;
    Result<void> RequiresProject() const;
    Result<void> RequiresInstallation() const;
    bool IsConfigured() const;

    const std::string& OCRoot() const { return ocRoot_; }
    const std::string& OCHome() const { return ocHome_; }
    void SetOCRoot(std::string root) { ocRoot_ = std::move(root); }
    void SetOCHome(std::string home) { ocHome_ = std::move(home); }

    // Empty when the home is empty.
    std::string ConfigPath() const;
    std::string SecretsPath() const;
    std::string AppsDir() const;
    std::string OstraCloudDir() const;
    std::string CacheDir() const;

private:
    Result<void> validateOCRoot() const;
    Result<void> validateOCHome() const;

    std::string ocRoot_;
    std::string ocHome_;
};

// Nearest enclosing directory (from the current one upwards) holding a .ostracloud
// directory; empty when there is none.
Result<std::string> DetectOCHome();

// The installation that ships with ostra: share/ostra of the prefix ostra runs from
// (/usr/bin/ostra -> /usr/share/ostra). Empty unless it is an installation (has bin/).
std::string InstalledRoot();

}  // namespace ostra::environment
