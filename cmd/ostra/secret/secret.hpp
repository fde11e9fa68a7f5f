#pragma once
#include "cmd/ostra/commands.hpp"
#include "internal/environment/environment.hpp"

namespace ostra::cmd::secret {

CommandPtr newGetCommand(PreRun& pre);
CommandPtr newSetCommand(PreRun& pre);
CommandPtr newKeygenCommand();
CommandPtr newEncryptCommand();
CommandPtr newDecryptCommand();
CommandPtr newRecipientsCommand();
CommandPtr newRotateCommand();
CommandPtr newCheckCommand();

// Encryption at rest, shared by its commands (encryption.cpp).

// The store over the project's documents.
ostra::config::Manager secretsStore(const environment::Environment& env);
// .sops.yaml in the project: a creation rule for secrets.yaml with these recipients, so
// that sops edit and sops updatekeys work there. Other rules are kept.
Result<void> writeSopsConfig(const environment::Environment& env,
                             const std::vector<std::string>& recipients);
// The .gitignore line that lets an encrypted secrets.yaml be committed, added or removed.
Result<void> allowInGit(const environment::Environment& env, bool allow);

}  // namespace ostra::cmd::secret
