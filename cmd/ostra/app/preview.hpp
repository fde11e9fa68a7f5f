#pragma once
// ostra app deploy --diff | --render: what a deploy would apply, shown before it runs.

#include <string>

#include "internal/error/error.hpp"

namespace ostra::cmd::app {

enum class Preview : unsigned char { Diff, Render };

struct PreviewOptions {
    Preview mode = Preview::Diff;
    bool exitCode = false;    // --diff: exit status 2 when something would change
    bool noValidate = false;  // skip the check of config.yaml
};

// Renders the application as deploy does, into a private temporary directory, and either
// prints the objects its kustomization builds or kubectl's diff against the cluster. The
// project's rendered copy and the cluster are left as they are.
Result<void> previewDeploy(const std::string& name, const PreviewOptions& options);

}  // namespace ostra::cmd::app
