/*
 * Builds the `ostra template` group and attaches the compile subcommand to it as its child.
 */
#include "cmd/ostra/util/util.hpp"

namespace ostra::cmd {

CommandPtr NewTemplateCommand() {
    auto group = makeCommand("template", "Process templates",
                             "Process template files with Ostra Zirer configuration.");
    group->AddCommand(util::newCompileCommand());
    return group;
}

}  // namespace ostra::cmd
