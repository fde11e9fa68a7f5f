#pragma once
#include "cmd/ostra/commands.hpp"
#include "internal/environment/environment.hpp"

namespace ostra::cmd::util {

CommandPtr newCompileCommand();
CommandPtr newDashboardTokenCommand();

// ostra status: which installation is in use and where it came from, and which kubeconfig
// the project's kubectl runs get.
void reportSources(const environment::Environment& env);

}  // namespace ostra::cmd::util
