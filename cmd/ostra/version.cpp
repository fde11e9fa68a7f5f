// ostra version

#include "cmd/ostra/commands.hpp"
#include "cmd/ostra/document.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd {
namespace {

// Feeds the version key of the document. The text report spells the same version out in its own
// line, so a new version has to be entered in both places.
constexpr const char* kVersion = "0.1.0-dev";

struct VersionOptions {
    std::string output;
};

Result<void> runVersion(const VersionOptions& o, const std::vector<std::string>&) {
    OutputFormat format = OSTRA_TRY(beginOutput(o.output));
    // JSON and other document formats leave here with three keys and none of the headings or
    // component lines, so a script gets nothing but the document.
    if (format != OutputFormat::Text) {
        return writeDocument(object({{"version", text(kVersion)},
                                     {"build_date", text("development")},
                                     {"toolchain", text("C++23 (g++ 12 or later)")}}),
                             format);
    }
    output::Header("Ostra CLI Version Information");
    output::Info("Ostra CLI Version: 0.1.0-dev");
    output::Info("Build Date: development");
    output::Info("C++ Toolchain: C++23 (g++ 12 or later)");
    output::Info("");
    output::Info("Components:");
    output::Info("  - Native implementation replacing 35+ shell scripts");
    output::Info("  - Unified CLI with a built-in command framework");
    output::Info("  - Cross-platform support (Linux/macOS/Windows)");
    output::Info("  - Built-in template engine with the general-purpose template function library");
    output::Info("  - Integrated external tool management");
    return {};
}

}  // namespace

CommandPtr NewVersionCommand() {
    auto cmd = makeCommand(
        "version", "Show version information",
        "Show version information for Ostra CLI and components.\n\n"
        "This command displays version information for the Ostra CLI and related components.\n\n"
        "Examples:\n"
        "  ostra version\n"
        "  ostra version -o json");
    // The flag stores into the options object that bindOptions returns by reference, and
    // runVersion reads its output format from there. That object has to outlive this function, as
    // parsing happens later.
    addOutputFlag(*cmd, &bindOptions<VersionOptions>(*cmd, runVersion).output);
    // The command just prints fixed text, so it has nothing to hold back in a dry run.
    cmd->DryRun = cli::DryRunRule::ReadOnly;
    return cmd;
}

}  // namespace ostra::cmd
