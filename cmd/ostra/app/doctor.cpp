// ostra app doctor

#include "cmd/ostra/app/app.hpp"

namespace ostra::cmd {
namespace {

bool doctorKeep = false;
bool doctorFollow = false;
int doctorTimeout = 120;

}  // namespace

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

}  // namespace ostra::cmd
