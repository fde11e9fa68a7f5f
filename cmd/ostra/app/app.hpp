#pragma once
// The app sub-commands, one file each; NewAppCommand adds them in this order.

#include "cmd/ostra/commands.hpp"

namespace ostra::cmd {

CommandPtr newListCommand();
CommandPtr newFetchCommand();
CommandPtr newAddCommand();
CommandPtr newDeployCommand();
CommandPtr newDeleteCommand();
CommandPtr newBackupCommand();
CommandPtr newRestoreCommand();
CommandPtr newDoctorCommand();

}  // namespace ostra::cmd
