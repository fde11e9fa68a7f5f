// ostra status: the installation, the project, the tools and the cluster, in one report.

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "cmd/ostra/commands.hpp"
#include "cmd/ostra/document.hpp"
#include "internal/environment/environment.hpp"
#include "internal/external/childenv.hpp"
#include "internal/external/manager.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd {

namespace {

// Pads the name to 12 columns so that the colons line up; a longer name is not cut, it just pushes
// its colon right. The 16 spare bytes cover the worst case of 12 for padding, 2 for the colon and
// space and 1 for the terminator. For "kubectl" and "v1" the buffer has 7 + 2 + 16 = 25 bytes, of
// which 17 are used.
std::string toolLine(const std::string& name, const std::string& text) {
    std::vector<char> buf(name.size() + text.size() + 16);
    std::snprintf(buf.data(), buf.size(), "%-12s: %s", name.c_str(), text.c_str());
    return buf.data();
}

// The first line of a tool's answer: a report line is one line.
std::string firstLine(std::string_view text) {
    while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.remove_prefix(1);
    // Leading newlines are gone by now, so the cut cannot leave an empty line in front of a real
    // answer. Without a newline, find gives npos and substr keeps the whole text. For example "\n
    // v1.2\r\nmore" becomes "v1.2\r" here and "v1.2" after the trailing trim.
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    return std::string(text);
}

// Holds the raw value of the output flag; beginOutput turns it into a format when the command
// runs.
struct StatusOptions {
    std::string output;
};

// Which installation is in use and where it came from, and which kubeconfig the project's
// kubectl runs get.
void reportSources(const environment::Environment& env, const std::string& origin) {
    // An empty origin means the root is credited to OC_ROOT itself. The one phrase that already
    // reads as a sentence is printed unchanged, and any other origin gets "from " in front, so "a
    // checkout" would give "from a checkout". With no root set there is no line at all.
    if (!env.OCRoot().empty()) {
        output::Info("Installation: " + (origin.empty() ? std::string("from OC_ROOT")
                                         : origin == "installed with ostra" ? origin
                                                                            : "from " + origin));
    }
    // A non-empty KUBECONFIG wins, so the project's file is not mentioned after it. A variable set
    // to the empty string is treated as unset.
    if (const char* set = std::getenv("KUBECONFIG"); set && *set) {
        output::Info("kubectl uses KUBECONFIG: " + std::string(set));
        return;
    }
    // stat follows links, so a link to a regular file counts. A directory or a missing file prints
    // nothing, as no project kubeconfig is a normal state.
    std::string kubeconfig = external::ProjectKubeconfig(env.OCHome());
    struct stat st {};
    if (!kubeconfig.empty() && ::stat(kubeconfig.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        output::Info("kubectl uses the project's kubeconfig: " + kubeconfig);
}

// The same findings as the text report, as one document.
value::Value statusDocument() {
    using value::Value;
    // A failed detection is not an error: project stays empty and env keeps the home it started
    // with. The document's "project" and "oc_home" can therefore differ.
    auto env = environment::Environment::New();
    std::string project;
    if (auto found = environment::DetectOCHome(); found) project = *found;
    if (!project.empty()) env.SetOCHome(project);

    auto tools = external::NewManager();
    auto installed = tools->ListTools();
    std::vector<Value> toolList;
    for (const auto& [name, isInstalled] : installed) {
        Value version;
        // The version keeps its default value both for a tool that is not installed and for one
        // whose version query fails; "installed" tells the two apart. The text is passed on whole
        // here, while the text report cuts it to its first line.
        if (isInstalled) {
            if (auto v = tools->GetToolVersion(name); v) version = text(*v);
        }
        toolList.push_back(object(
            {{"name", text(name)}, {"installed", Value::Bool(isInstalled)}, {"version", version}}));
    }

    // Both keep their default value when there is no home to look in, and cluster also does when
    // kubectl is not installed. The keys still appear in the document.
    Value structure, cluster;
    if (!env.OCHome().empty()) {
        auto isFile = [](const std::string& p) {
            return Value::Bool(fsutil::Exists(p) && !fsutil::IsDirectory(p));
        };
        structure =
            object({{"config_yaml", isFile(env.ConfigPath())},
                    {"secrets_yaml", isFile(env.SecretsPath())},
                    {"apps_dir", Value::Bool(fsutil::IsDirectory(env.AppsDir()))},
                    {"ostracloud_dir", Value::Bool(fsutil::IsDirectory(env.OstraCloudDir()))}});
        if (installed["kubectl"]) {
            external::Context ctx(external::RootContext());
            // ListNodes gives nodes as data for the document, where the text report prints what
            // GetNodes returns. A failed query still fills all three keys: connected is false,
            // error has the message and nodes is an empty list.
            auto nodes = tools->Kubectl().ListNodes(ctx);
            cluster = object({{"connected", Value::Bool(nodes.has_value())},
                              {"error", nodes ? Value() : text(nodes.error().message())},
                              {"nodes", nodes ? nodesValue(*nodes) : list()}});
        }
    }
    return object({{"project", textOrNull(project)},
                   {"environment", object({{"oc_root", textOrNull(env.OCRoot())},
                                           {"oc_home", textOrNull(env.OCHome())}})},
                   {"tools", list(std::move(toolList))},
                   {"project_structure", structure},
                   {"cluster", cluster}});
}

// Only reads, never fails: every finding is a success or a warning line, and the summary
// names what is missing.
Result<void> runStatus(const PreRun& pre, const StatusOptions& o) {
    // For a document format the function returns before the first report line, so headings and
    // findings do not mix with the document. In text mode, beginOutput is the one step whose error
    // ends the command.
    OutputFormat format = OSTRA_TRY(beginOutput(o.output));
    if (format != OutputFormat::Text) return writeDocument(statusDocument(), format);
    output::Header("Ostra Zirer Status");
    // Collects what the summary will name, in the order the checks run.
    std::vector<std::string> missing;

    auto env = environment::Environment::New();
    std::string project;
    // project records what detection found, and env.OCHome() may be set without it. The structure
    // and cluster sections go by the home, the summary by project.
    if (auto found = environment::DetectOCHome(); found) project = *found;
    if (!project.empty()) {
        env.SetOCHome(project);
        output::Success("Found Ostra Zirer project: " + project);
    } else {
        output::Warning("Not in a Ostra Zirer project directory");
    }

    output::Info("\n=== Environment ===");
    if (!env.OCRoot().empty()) {
        output::Success("OC_ROOT: " + env.OCRoot());
    } else {
        output::Warning("OC_ROOT: Not set");
        missing.push_back("OC_ROOT not set");
    }
    // Not added to missing: a detected project has set the home above, so an unset home means
    // project is empty, and the summary then tells the operator to run scaffold instead.
    if (!env.OCHome().empty())
        output::Success("OC_HOME: " + env.OCHome());
    else
        output::Warning("OC_HOME: Not set");
    reportSources(env, pre.installationOrigin);

    output::Info("\n=== External Tools ===");
    auto tools = external::NewManager();
    auto installed = tools->ListTools();
    for (const auto& [name, isInstalled] : installed) {
        // The version is asked for in the else branch, so a tool that is not installed is not run.
        // An installed tool with a failed or blank answer still counts as a success and is not
        // added to missing.
        if (!isInstalled) {
            output::Warning(toolLine(name, "Not installed"));
            missing.push_back(name + " not installed");
        } else if (auto version = tools->GetToolVersion(name);
                   version && !firstLine(*version).empty()) {
            output::Success(toolLine(name, firstLine(*version)));
        } else {
            output::Success(toolLine(name, "Installed (version unknown)"));
        }
    }

    if (!env.OCHome().empty()) {
        output::Info("\n=== Project Structure ===");
        auto isFile = [](const std::string& p) {
            return fsutil::Exists(p) && !fsutil::IsDirectory(p);
        };
        // Prints the finding and records a missing entry in one place, so the lines above and the
        // summary cannot disagree.
        auto report = [&](bool found, const std::string& what) {
            if (found) {
                output::Success(what + ": Found");
            } else {
                output::Warning(what + ": Missing");
                missing.push_back(what + " missing");
            }
        };
        report(isFile(env.ConfigPath()), "config.yaml");
        report(isFile(env.SecretsPath()), "secrets.yaml");
        report(fsutil::IsDirectory(env.AppsDir()), "apps/ directory");
        report(fsutil::IsDirectory(env.OstraCloudDir()), ".ostracloud/ directory");

        if (installed["kubectl"]) {
            output::Info("\n=== Cluster Status ===");
            // Not bound to the command's cancellation, but still a child of the root so an
            // interrupt ends the query.
            external::Context ctx(external::RootContext());
            // An unreachable cluster is a warning and an entry for the summary, not an error of
            // the command.
            if (auto nodes = tools->Kubectl().GetNodes(ctx); !nodes) {
                output::Warning("Cluster: Not accessible (" +
                                external::ToolReason(nodes.error().message()) + ")");
                missing.push_back("cluster not accessible");
            } else {
                output::Success("Cluster: Connected");
                output::Info("Nodes:\n" + *nodes);
            }
        }
    }

    output::Info("\n=== Summary ===");
    // The lack of a project is tested first and hides the list of missing items, since scaffolding
    // comes before the rest.
    if (project.empty()) {
        output::Warning("Run 'ostra setup scaffold' to initialize a project");
    } else if (missing.empty()) {
        output::Success("Ostra Zirer project is properly configured");
    } else {
        std::string list;
        // The separator goes before an entry unless the list is still empty, so two entries give
        // "OC_ROOT not set, config.yaml missing" with no stray comma. The parentheses are needed,
        // as + binds tighter than the conditional.
        for (const auto& m : missing) list += (list.empty() ? "" : ", ") + m;
        output::Warning("Ostra Zirer project is not fully configured: " + list);
    }
    return {};
}

}  // namespace

CommandPtr NewStatusCommand(PreRun& pre) {
    auto cmd = makeCommand("status", "Show Ostra Zirer status",
                           "Show the overall status of the Ostra Zirer system.\n\n"
                           "With -o json or -o yaml the same findings come as one document.");
    // pre is captured by reference, so it must outlive the command. In return, installationOrigin
    // is read when the command runs, not when it is built.
    auto& o = bindOptions<StatusOptions>(
        *cmd, [&pre](const StatusOptions& o, const std::vector<std::string>&) {
            return runStatus(pre, o);
        });
    // The flag writes into the options object that bindOptions returned, so it must be added after
    // that call.
    addOutputFlag(*cmd, &o.output);
    cmd->DryRun = cli::DryRunRule::ReadOnly;
    return cmd;
}

}  // namespace ostra::cmd
