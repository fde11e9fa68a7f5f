#pragma once
// What every child ostra starts learns about the project besides OC_ROOT and OC_HOME: where
// ostra itself is, and which cluster the project's kubectl runs act on.

#include <string>
#include <utility>
#include <vector>

namespace ostra::external {

using EnvOverlay = std::vector<std::pair<std::string, std::string>>;

// The kubeconfig `ostra setup cluster` writes into the project home.
std::string ProjectKubeconfig(const std::string& home);

// OSTRA (our own executable) and, when the operator has not set KUBECONFIG and the project
// home named by OC_HOME holds its kubeconfig, KUBECONFIG naming it. Our own environment is
// left alone: only children get these.
EnvOverlay ProjectChildEnv();

}  // namespace ostra::external
