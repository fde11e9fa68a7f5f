// `ostra setup scaffold`: turns the current directory into a new, empty project.

#include <sys/stat.h>

#include "cmd/ostra/config/check.hpp"
#include "cmd/ostra/setup/setup.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/output/output.hpp"

namespace ostra::cmd::setup {
namespace {

// The first line names the schema for editors; the store keeps the comment block on writes.
constexpr const char* kConfig =
    "# yaml-language-server: $schema=.ostracloud/config.schema.json\n"
    "# Ostra Zirer Configuration\n"
    "cluster:\n"
    "  name: \"\"\n"
    "  domain: \"\"\n"
    "  vip: \"\"\n"
    "  nodes: []\n"
    "\n"
    "apps: {}\n"
    "\n"
    "services: {}\n";

// Empty maps rather than missing keys, so cluster.secrets and apps are there as maps from the
// start. runScaffold writes this text with mode 0600, unlike the other templates, which get 0644.
constexpr const char* kSecrets =
    "# Ostra Zirer Secrets\n"
    "# This file contains sensitive information and should not be committed to version control\n"
    "\n"
    "cluster:\n"
    "  secrets: {}\n"
    "\n"
    "apps: {}\n";

// Of .ostracloud only the cache is ignored, so config.schema.json beside it can be committed along
// with the config.yaml that names it. When the directory already has a .gitignore, that file is
// kept whole and these patterns are not merged into it.
constexpr const char* kGitignore =
    "# Ostra Zirer secrets and sensitive data\n"
    "secrets.yaml\n"
    "*.key\n"
    "*.crt\n"
    "*.pem\n"
    "\n"
    "# Talos configuration files\n"
    "*.talosconfig\n"
    "controlplane.yaml\n"
    "worker.yaml\n"
    "\n"
    "# Kubernetes config\n"
    "kubeconfig\n"
    "\n"
    "# Backup files\n"
    "*.bak\n"
    "*.backup\n"
    "\n"
    "# Cache and temporary files\n"
    ".ostracloud/cache/\n"
    "*.tmp\n"
    "*.temp\n";

// The commands shown here are repeated in part by the closing lines of runScaffold, so a renamed
// command has to be changed in both places.
constexpr const char* kReadme =
    "# Ostra Zirer Project\n"
    "\n"
    "This is a Ostra Zirer personal infrastructure project.\n"
    "\n"
    "## Getting Started\n"
    "\n"
    "1. Configure your cluster settings:\n"
    "   ```bash\n"
    "   ostra config set cluster.name my-cluster\n"
    "   ostra config set cluster.domain example.com\n"
    "   ostra config set cluster.vip 192.168.1.100\n"
    "   ```\n"
    "\n"
    "2. Set up your cluster:\n"
    "   ```bash\n"
    "   ostra setup cluster\n"
    "   ```\n"
    "\n"
    "3. Install cluster services:\n"
    "   ```bash\n"
    "   ostra setup services\n"
    "   ```\n"
    "\n"
    "4. Deploy applications:\n"
    "   ```bash\n"
    "   ostra app list\n"
    "   ostra app fetch nextcloud\n"
    "   ostra app add nextcloud\n"
    "   ostra app deploy nextcloud\n"
    "   ```\n"
    "\n"
    "## Directory Structure\n"
    "\n"
    "- `config.yaml` - Cluster and application configuration\n"
    "- `secrets.yaml` - Sensitive data (not committed to git)\n"
    "- `apps/` - Application configurations\n"
    "- `.ostracloud/` - Project metadata and cache\n"
    "\n"
    "## Commands\n"
    "\n"
    "- `ostra config` - Manage configuration\n"
    "- `ostra secret` - Manage secrets\n"
    "- `ostra setup` - Set up infrastructure\n"
    "- `ostra app` - Manage applications\n"
    "- `ostra cluster` - Manage cluster\n"
    "- `ostra backup` - Back up the system\n"
    "\n"
    "For more information, run `ostra --help`.\n";

// lstat looks at the link itself, so a dangling symlink counts as existing and is not written
// through. Any lstat failure gives false, not just a missing path.
bool existsNoFollow(const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// Writes a new project file; an operator's file already there is left as it is.
enum class Written { Created, KeptExisting };

// Finding the path taken is a normal result, not an error: the caller learns of it from
// KeptExisting and decides whether to tell the operator. The content and the mode apply to a newly
// written file alone; an existing one keeps both its text and its permissions.
Result<Written> writeProjectFile(const std::string& path, const char* content, mode_t mode) {
    if (existsNoFollow(path)) return Written::KeptExisting;
    OSTRA_CHECK(fsutil::WriteFile(path, content, mode));
    return Written::Created;
}

// Takes the bare file name, not the full path, since the project directory has already been
// printed by then.
void warnKept(const std::string& name) {
    output::Warning(name + " already exists; leaving it unchanged");
}

// Adds the step's context to the error, so the operator reads which directory could not be made.
Result<void> mkdirOne(const std::string& path, const char* context) {
    if (auto made = fsutil::MkdirAll(path, 0755); !made) return failWrap(made.error(), context);
    return {};
}

// Works in three stages: refuse a directory that is already a project, make the directories, then
// write the files. A failure on a directory, config.yaml or secrets.yaml ends the command, while
// the schema, .gitignore and README.md cost no more than a warning.
Result<void> runScaffold(cli::Command&, const std::vector<std::string>&) {
    output::Header("Ostra Zirer Project Initialization");
    auto cwd = fsutil::CurrentDirectory();
    if (!cwd) return failWrap(cwd.error(), "getting current directory");
    const std::string& dir = *cwd;
    // The name .ostracloud is the mark of a project, whatever kind of entry it is: a plain file or
    // a dangling link also stops the command here, before anything is written.
    if (existsNoFollow(dir + "/.ostracloud")) {
        return fail("current directory is already a Ostra Zirer project");
    }
    output::Info("Initializing Ostra Zirer project in: " + dir);

    // The parent comes before its cache, and both come before the files, because
    // config.schema.json is written into .ostracloud further down.
    OSTRA_CHECK(mkdirOne(dir + "/.ostracloud", "creating .ostracloud directory"));
    OSTRA_CHECK(mkdirOne(dir + "/.ostracloud/cache", "creating cache directory"));
    OSTRA_CHECK(mkdirOne(dir + "/apps", "creating apps directory"));

    // A config.yaml that was here before the project is kept with a warning, and the rest of the
    // setup goes on around it.
    auto config = writeProjectFile(dir + "/config.yaml", kConfig, 0644);
    if (!config) return failWrap(config.error(), "creating config.yaml");
    if (*config == Written::KeptExisting) warnKept("config.yaml");
    // The schema config.yaml's first line names, so editors complete and check keys.
    if (auto schema = check::configSchemaText(environment::Environment::New()); !schema) {
        // Building the schema text and writing it can each fail, and both end in the same warning.
        // The run goes on, because the schema serves editors and config.yaml is already in place.
        output::Warning("Failed to create .ostracloud/config.schema.json: " +
                        schema.error().message());
    } else if (auto written =
                   writeProjectFile(dir + "/.ostracloud/config.schema.json", schema->c_str(), 0644);
               !written) {
        output::Warning("Failed to create .ostracloud/config.schema.json: " +
                        written.error().message());
    }
    // Mode 0600 lets the owner alone read and write the file, since it is meant to hold secrets.
    auto secrets = writeProjectFile(dir + "/secrets.yaml", kSecrets, 0600);
    if (!secrets) return failWrap(secrets.error(), "creating secrets.yaml");
    if (*secrets == Written::KeptExisting) warnKept("secrets.yaml");

    // Three outcomes: an error is a warning, an existing file is reported as kept, and a new one
    // is silent. The variable declared in the if is still in scope in the else branch, which is
    // why the kept case can be tested there.
    if (auto gitignore = writeProjectFile(dir + "/.gitignore", kGitignore, 0644); !gitignore) {
        output::Warning("Failed to create .gitignore: " + gitignore.error().message());
    } else if (*gitignore == Written::KeptExisting) {
        warnKept(".gitignore");
    }
    if (auto readme = writeProjectFile(dir + "/README.md", kReadme, 0644); !readme) {
        output::Warning("Failed to create README.md: " + readme.error().message());
    } else if (*readme == Written::KeptExisting) {
        warnKept("README.md");
    }

    // Also reached when optional files failed or existing ones were kept; those warnings stand
    // above this line.
    output::Success("Ostra Zirer project initialized successfully!");
    // A fixed text, not a listing of the disk: it names the same entries whether they were created
    // now or kept. A new file or directory in the scaffold needs its own line here.
    for (const char* line : {
             "",
             "Next steps:",
             "  1. Configure your cluster: ostra config set cluster.name my-cluster",
             "  2. Set up your cluster: ostra setup cluster",
             "  3. Deploy services: ostra setup services",
             "",
             "Project structure created:",
             "  ├── .ostracloud/          # Project metadata",
             "  ├── apps/                # Application configurations",
             "  ├── config.yaml          # Cluster configuration",
             "  ├── secrets.yaml         # Sensitive data",
             "  ├── .gitignore           # Git ignore rules",
             "  └── README.md            # Project documentation",
         }) {
        output::Info(line);
    }
    return {};
}

}  // namespace

CommandPtr newScaffoldCommand() {
    auto cmd = makeCommand("scaffold", "Initialize a new Ostra Zirer project",
                           "Initialize a new Ostra Zirer project directory with configuration "
                           "templates.");
    cmd->Run = runScaffold;
    return cmd;
}

}  // namespace ostra::cmd::setup
