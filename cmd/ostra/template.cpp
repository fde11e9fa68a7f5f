// ostra template compile: a template rendered with the project's settings and secrets.

#include <unistd.h>

#include "cmd/ostra/commands.hpp"
#include "internal/config/template.hpp"
#include "internal/environment/environment.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd {
namespace {

Result<void> runCompileTemplate(PreRun& pre, bool strict, const std::vector<std::string>& files) {
    environment::Environment env = environment::Environment::New();
    // Checked before any input is read, so outside a project the command fails at once and does
    // not wait on standard input.
    OSTRA_CHECK(env.RequiresProject());
    auto manager = pre.Store(env);
    auto engine = config::NewTemplateEngine(manager);
    if (!engine) return failWrap(engine.error(), "creating template engine");
    // Strictness is set once, before the first Process call, and holds for all files of the run.
    engine->SetStrict(strict);
    // Standard input is read just when no file is named. A "-" among the arguments has no special
    // meaning here and is handed to ReadFile like any other name.
    if (files.empty()) {
        auto text = fsutil::ReadAll(STDIN_FILENO, "/dev/stdin");
        if (!text) return failWrap(text.error(), "reading template from stdin");
        auto rendered = engine->Process(*text);
        if (!rendered) return failWrap(rendered.error(), "processing template");
        output::Print(*rendered);
        return {};
    }
    // Every file is rendered before any is printed: a failing one leaves no partial output.
    std::string all;
    for (const std::string& file : files) {
        auto text = fsutil::ReadFile(file);
        if (!text) return failWrap(text.error(), "reading template file");
        // The file name goes along with the text so that the engine knows which template it is
        // processing; input from stdin has no such name.
        auto rendered = engine->Process(*text, file);
        if (!rendered) return failWrap(rendered.error(), "processing template");
        // Results are joined in argument order with nothing between them. Two files rendering to
        // "a: 1" and "b: 2" without a final newline come out as "a: 1b: 2", so a separator has to
        // be in the templates themselves.
        all += *rendered;
    }
    output::Print(all);
    return {};
}

CommandPtr newCompileCommand(PreRun& pre) {
    auto cmd =
        makeCommand("compile [file...]", "Compile template from stdin",
                    "Compile a template from stdin using Ostra Zirer configuration context.\n\n"
                    "This command reads template content from stdin and processes it using the \n"
                    "current project's config.yaml and secrets.yaml as context.\n"
                    "Given files, it renders each of them in turn instead of standard input.\n\n"
                    "With --strict a missing key is an error naming the template's position,\n"
                    "instead of printing <no value>.\n\n"
                    "Examples:\n"
                    "  echo 'Hello {{.config.cluster.name}}' | ostra template compile\n"
                    "  cat template.yml | ostra template compile\n"
                    "  ostra template compile --strict apps/myapp/deployment.yaml");
    struct CompileOptions {
        bool strict = false;
    };
    // pre is captured by reference and has to outlive the command. The returned options object is
    // the target of the strict flag below, and the handler reads the flag's value from the options
    // it is passed.
    auto& o = bindOptions<CompileOptions>(
        *cmd, [&pre](const CompileOptions& o, const std::vector<std::string>& files) {
            return runCompileTemplate(pre, o.strict, files);
        });
    cmd->Flags().BoolVar(&o.strict, "strict", 0, false,
                         "fail on a missing key instead of printing <no value>");
    // Rendering changes nothing in the project: the result goes to the output alone.
    cmd->DryRun = cli::DryRunRule::ReadOnly;
    return cmd;
}

}  // namespace

CommandPtr NewTemplateCommand(PreRun& pre) {
    return makeGroup("template", "Process templates",
                     "Process template files with Ostra Zirer configuration.",
                     newCompileCommand(pre));
}

}  // namespace ostra::cmd
