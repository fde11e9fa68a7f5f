// The application commands. Their actions come with the application catalogue; the tree,
// help texts, flags and argument rules are complete here.

#include "cmd/ostra/commands.hpp"

namespace ostra::cmd {
namespace {

std::string searchTerm;
bool listVerbose = false;
std::string listFormat = "table";
bool fetchUpdate = false;
bool deployForce = false;
bool deployDryRun = false;
bool deleteForce = false;
bool deleteDryRun = false;
bool backupAllApps = false;
bool restoreAllApps = false;
bool doctorKeep = false;
bool doctorFollow = false;
int doctorTimeout = 120;

CommandPtr newListCommand() {
    auto cmd = makeCommand(
        "list", "List available applications",
        "List all available Ostra Zirer apps with their metadata.\n\n"
        "This command shows applications from the Ostra Zirer installation directory.\n"
        "Apps are read from OC_ROOT/apps and filtered to show only installable ones.\n\n"
        "Examples:\n"
        "  ostra app list\n"
        "  ostra app list --search database\n"
        "  ostra app list --verbose");
    cmd->Flags().StringVar(&searchTerm, "search", 0, "", "search applications by name or description");
    cmd->Flags().BoolVar(&listVerbose, "verbose", 'v', false, "show additional metadata (icon, requires)");
    cmd->Flags().StringVar(&listFormat, "format", 0, "table", "output format: table, json, yaml");
    cmd->Run = notAvailable();
    return cmd;
}

CommandPtr newFetchCommand() {
    auto cmd = makeCommand(
        "fetch <name>", "Fetch an application template",
        "Fetch an app template from the Ostra Zirer repository to cache.\n\n"
        "This command copies an application template from OC_ROOT/apps to your \n"
        "project's cache directory (.ostracloud/cache/apps) for configuration and deployment.\n\n"
        "Examples:\n"
        "  ostra app fetch postgres\n"
        "  ostra app fetch immich\n"
        "  ostra app fetch redis --update",
        cli::ArgRule::Exactly(1));
    cmd->Flags().BoolVar(&fetchUpdate, "update", 0, false,
                         "overwrite existing cached files without confirmation");
    cmd->Run = notAvailable();
    return cmd;
}

CommandPtr newAddCommand() {
    auto cmd = makeCommand(
        "add <name>", "Add an application to the project",
        "Add an application to the project with configuration.\n\n"
        "This copies the cached application template to your project's apps/\n"
        "directory and creates initial configuration.\n\n"
        "Examples:\n"
        "  ostra app add nextcloud\n"
        "  ostra app add postgresql",
        cli::ArgRule::Exactly(1));
    cmd->Run = notAvailable();
    return cmd;
}

CommandPtr newDeployCommand() {
    auto cmd = makeCommand(
        "deploy <name>", "Deploy an application to the cluster",
        "Deploy an application to the Kubernetes cluster.\n\n"
        "This processes the app templates with current configuration and\n"
        "deploys them using kubectl and kustomize.\n\n"
        "Examples:\n"
        "  ostra app deploy nextcloud\n"
        "  ostra app deploy postgresql --force\n"
        "  ostra app deploy myapp --dry-run",
        cli::ArgRule::Exactly(1));
    cmd->Flags().BoolVar(&deployForce, "force", 0, false, "force deployment (replace existing resources)");
    cmd->Flags().BoolVar(&deployDryRun, "dry-run", 0, false,
                         "show what would be deployed without making changes");
    cmd->Run = notAvailable();
    return cmd;
}

CommandPtr newDeleteCommand() {
    auto cmd = makeCommand(
        "delete <name>", "Delete an application from the cluster",
        "Delete a Ostra Zirer app and all its resources.\n\n"
        "This will delete:\n"
        "  - App deployment, services, and other Kubernetes resources\n"
        "  - App secrets from the app's namespace\n"
        "  - App namespace (if empty after resource deletion)\n"
        "  - Local app configuration files from apps/<app_name>\n\n"
        "Examples:\n"
        "  ostra app delete nextcloud\n"
        "  ostra app delete nextcloud --force\n"
        "  ostra app delete nextcloud --dry-run",
        cli::ArgRule::Exactly(1));
    cmd->Flags().BoolVar(&deleteForce, "force", 0, false, "skip confirmation prompts");
    cmd->Flags().BoolVar(&deleteDryRun, "dry-run", 0, false,
                         "show what would be deleted without actually deleting");
    cmd->Run = notAvailable();
    return cmd;
}

CommandPtr newBackupCommand() {
    auto cmd = makeCommand(
        "backup <name>", "Backup application data",
        "Backup application data to the configured backup storage.\n\n"
        "This command backs up application databases and persistent volume data using restic\n"
        "and the existing backup infrastructure.\n\n"
        "Examples:\n"
        "  ostra app backup nextcloud\n"
        "  ostra app backup --all",
        cli::ArgRule::AtMost(1));
    cmd->Flags().BoolVar(&backupAllApps, "all", 0, false, "backup all applications");
    cmd->Run = notAvailable();
    return cmd;
}

CommandPtr newRestoreCommand() {
    auto cmd = makeCommand(
        "restore <name>", "Restore application data",
        "Restore application data from the configured backup storage.\n\n"
        "This command restores application databases and persistent volume data using restic\n"
        "and the existing backup infrastructure.\n\n"
        "Examples:\n"
        "  ostra app restore nextcloud\n"
        "  ostra app restore --all",
        cli::ArgRule::AtMost(1));
    cmd->Flags().BoolVar(&restoreAllApps, "all", 0, false, "restore all applications");
    cmd->Run = notAvailable();
    return cmd;
}

CommandPtr newDoctorCommand() {
    auto cmd = makeCommand(
        "doctor [name]", "Check application health",
        "Run diagnostic tests for an application.\n\n"
        "This command runs diagnostic tests for applications that have a doctor/ directory\n"
        "with a kustomization.yaml file. The tests run as Kubernetes jobs and provide\n"
        "detailed health and connectivity information.\n\n"
        "Arguments:\n"
        "  name                   Name of the app to diagnose (must have apps/name/doctor/ directory)\n\n"
        "Options:\n"
        "  --keep                 Keep diagnostic resources after completion (don't auto-cleanup)\n"
        "  --follow               Follow logs in real-time instead of waiting for completion\n"
        "  --timeout SECONDS      Timeout for job completion (default: 120 seconds)\n\n"
        "Examples:\n"
        "  ostra app doctor postgres\n"
        "  ostra app doctor postgres --follow\n"
        "  ostra app doctor postgres --keep --timeout 300",
        cli::ArgRule::AtMost(1));
    cmd->Flags().BoolVar(&doctorKeep, "keep", 0, false,
                         "keep diagnostic resources after completion (don't auto-cleanup)");
    cmd->Flags().BoolVar(&doctorFollow, "follow", 0, false,
                         "follow logs in real-time instead of waiting for completion");
    cmd->Flags().IntVar(&doctorTimeout, "timeout", 0, 120, "timeout for job completion in seconds");
    cmd->Run = notAvailable();
    return cmd;
}

}  // namespace

CommandPtr NewAppCommand() {
    auto group = makeCommand(
        "app", "Manage Ostra Zirer applications",
        "Manage applications in your Ostra Zirer cluster.\n\n"
        "Applications are deployed as Kubernetes workloads with associated configuration,\n"
        "secrets, and persistent storage as needed.");
    group->AddCommand(newListCommand());
    group->AddCommand(newFetchCommand());
    group->AddCommand(newAddCommand());
    group->AddCommand(newDeployCommand());
    group->AddCommand(newDeleteCommand());
    group->AddCommand(newBackupCommand());
    group->AddCommand(newRestoreCommand());
    group->AddCommand(newDoctorCommand());
    return group;
}

}  // namespace ostra::cmd
