// ostra config validate | schema

#include "cmd/ostra/config/check.hpp"
#include "cmd/ostra/config/config.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd::config {
namespace {

using value::Value;
using namespace check;

struct ValidateOptions {
    bool strict = false;
    std::string output;
};

Value findingsDocument(const std::vector<Finding>& findings) {
    std::vector<Value> items;
    items.reserve(findings.size());
    for (const Finding& f : findings) {
        items.push_back(object(
            {{"path", text(f.path)},
             {"line", f.line ? Value::Int(f.line) : Value()},
             {"severity", text(f.severity == Finding::Severity::Error ? "error" : "warning")},
             {"kind", text(f.kind)},
             {"message", text(f.message)},
             {"hint", textOrNull(f.hint)}}));
    }
    return object({{"findings", list(std::move(items))}});
}

// The format is settled first: an unknown one fails before the project is looked at, and in json
// or yaml mode standard output is reserved before anything can print to it.
Result<void> runValidate(const ValidateOptions& o, const std::vector<std::string>&) {
    OutputFormat format = OSTRA_TRY(beginOutput(o.output));
    environment::Environment env = environment::Environment::New();
    OSTRA_CHECK(env.RequiresProject());
    auto findings = checkProject(env, o.strict ? UnknownKeys::Fail : UnknownKeys::Warn);
    // This is a failure of the check itself; problems found in the configuration arrive as
    // findings and are counted below.
    if (!findings) return failWrap(findings.error(), "validating config.yaml");
    size_t errors = countErrors(*findings);
    // Whatever is not an error counts as a warning, so the two numbers always add up to the size
    // of the list.
    size_t warnings = findings->size() - errors;
    if (format != OutputFormat::Text) {
        OSTRA_CHECK(writeDocument(findingsDocument(*findings), format));
    } else {
        printFindings(*findings);
        // Zero takes the plural too: count(1, "error") gives "1 error", count(0, "warning") gives
        // "0 warnings".
        auto count = [](size_t n, const char* what) {
            return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
        };
        // Warnings alone leave the configuration valid: no errors and two warnings print
        // "config.yaml is valid (2 warnings)" and the command succeeds.
        if (errors == 0) {
            output::Success("config.yaml is valid" +
                            (warnings ? " (" + count(warnings, "warning") + ")" : ""));
        } else {
            output::Error("config.yaml: " + count(errors, "error") + ", " +
                          count(warnings, "warning"));
        }
    }
    // The findings are the whole answer: no failure record after them.
    if (errors) return failStatusOnly("config.yaml has errors");
    return {};
}

// Unlike validate, this makes no RequiresProject check of its own before asking for the schema
// text.
Result<void> runSchema(cli::Command&, const std::vector<std::string>&) {
    environment::Environment env = environment::Environment::New();
    std::string text = OSTRA_TRY(configSchemaText(env));
    // A missing final newline is added so that redirected output ends in a complete line; an empty
    // text stays empty.
    if (!text.empty() && text.back() != '\n') text += '\n';
    output::Print(text);
    return {};
}

}  // namespace

CommandPtr newValidateCommand() {
    auto cmd = makeCommand(
        "validate", "Check config.yaml against its schema",
        "Check config.yaml against the configuration schema and the rules across fields:\n"
        "node addresses unique, at least one control-plane node, the VIP no node's address,\n"
        "and each added application's required secrets present in secrets.yaml (only their\n"
        "presence is looked at).\n\n"
        "Each finding is one line with the key path and the line of config.yaml, then a hint\n"
        "where one helps. Unknown keys are warnings (errors with --strict). The exit status\n"
        "is 1 when there is an error.\n\n"
        "Examples:\n"
        "  ostra config validate\n"
        "  ostra config validate --strict -o json",
        cli::ArgRule::None());
    // The flags below keep pointers into these options and runValidate reads them later, so they
    // have to be the bound object, not a local copy.
    auto& o = bindOptions<ValidateOptions>(*cmd, runValidate);
    cmd->Flags().BoolVar(&o.strict, "strict", 0, false, "report unknown keys as errors");
    addOutputFlag(*cmd, &o.output);
    // ReadOnly lets the pre-run accept --dry-run here while leaving pre.dryRun false, since there
    // is nothing to hold back.
    cmd->DryRun = cli::DryRunRule::ReadOnly;
    return cmd;
}

CommandPtr newSchemaCommand() {
    auto cmd = makeCommand(
        "schema", "Print the JSON Schema of config.yaml",
        "Print the JSON Schema (draft 2020-12) that config.yaml is checked against: the\n"
        "installation's schema/config.schema.json when it has one, else the built-in one.\n\n"
        "Editors complete and check keys with it; scaffold's config.yaml names it in its\n"
        "first line.\n\n"
        "Examples:\n"
        "  ostra config schema > .ostracloud/config.schema.json",
        cli::ArgRule::None());
    cmd->DryRun = cli::DryRunRule::ReadOnly;
    cmd->Run = runSchema;
    return cmd;
}

}  // namespace ostra::cmd::config
