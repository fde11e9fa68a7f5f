/*
 * Renders a template from standard input with the project's config and secrets as its context. The
 * command's handler runs a straight chain of environment, config manager, template engine, input
 * and output, and the first failing step ends it with its own error context.
 */
#include <unistd.h>

#include "cmd/ostra/util/util.hpp"
#include "internal/config/template.hpp"
#include "internal/environment/environment.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd::util {
namespace {

Result<void> runCompileTemplate(cli::Command&, const std::vector<std::string>&) {
    environment::Environment env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    auto manager = config::NewManager(env.ConfigPath(), env.SecretsPath(), takeProjectConfig());
    auto engine = config::NewTemplateEngine(manager);
    if (!engine) return failWrap(engine.error(), "creating template engine");
    // Input is read after the project check and the engine's creation, so a problem there is
    // reported without waiting for the operator to finish typing.
    auto text = fsutil::ReadAll(STDIN_FILENO, "/dev/stdin");
    if (!text) return failWrap(text.error(), "reading template from stdin");
    auto rendered = engine->Process(*text);
    if (!rendered) return failWrap(rendered.error(), "processing template");
    // Printed after the whole template has rendered, so a failing one leaves no partial output.
    output::Print(*rendered);
    return {};
}

}  // namespace

CommandPtr newCompileCommand() {
    auto cmd = makeCommand(
        "compile", "Compile template from stdin",
        "Compile a template from stdin using Ostra Zirer configuration context.\n\n"
        "This command reads template content from stdin and processes it using the \n"
        "current project's config.yaml and secrets.yaml as context.\n\n"
        "Examples:\n"
        "  echo 'Hello {{.config.cluster.name}}' | ostra template compile\n"
        "  cat template.yml | ostra template compile");
    cmd->DryRun = cli::DryRunRule::ReadOnly;
    cmd->Run = runCompileTemplate;
    return cmd;
}

}  // namespace ostra::cmd::util
