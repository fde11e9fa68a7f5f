#pragma once
// Candidates the shell completion offers from the project itself: application names and the
// dot paths present in config.yaml and secrets.yaml. Completion runs without the pre-run, so
// these find the installation and the project from the flags as the pre-run would, and
// write nothing.

#include "internal/cli/command.hpp"

namespace ostra::cmd {

enum class AppNames {
    Project,    // directories under OC_HOME/apps
    Available,  // the catalogue's and the installation's templates
};
enum class Document { Config, Secrets };

// Completes the first argument with application names.
cli::ArgsCompleter completeAppNames(AppNames which);
// Completes the first argument with the document's dot paths, one level at a time; list
// items as "[n]".
cli::ArgsCompleter completeDotPaths(Document which);

}  // namespace ostra::cmd
