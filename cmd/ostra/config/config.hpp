#pragma once
#include "cmd/ostra/commands.hpp"
#include "cmd/ostra/document.hpp"
#include "internal/config/manager.hpp"
#include "internal/environment/environment.hpp"

namespace ostra::cmd::config {

CommandPtr newGetCommand();
CommandPtr newSetCommand();
CommandPtr newValidateCommand();
CommandPtr newSchemaCommand();

// The store over a project's two documents, with the pre-run's read of the configuration.
inline ostra::config::Manager storeFor(const environment::Environment& env) {
    return ostra::config::NewManager(env.ConfigPath(), env.SecretsPath(), takeProjectConfig());
}

// How a get command names its document in errors.
struct DocumentNames {
    const char* value;  // "getting <value> value"
    const char* file;   // "not found in <file> file"
};
inline constexpr DocumentNames kConfigNames{"config", "config"};
inline constexpr DocumentNames kSecretNames{"secret", "secrets"};

// Prints a found value in its default text form (or as a document), or fails as a get command does
// (with
// --check, a missing value is an error reported only through the exit status).
Result<void> reportValue(const Result<value::Value>& found, bool checkMode, const std::string& path,
                         DocumentNames names, OutputFormat format = OutputFormat::Text);

}  // namespace ostra::cmd::config
