#pragma once
#include "cmd/ostra/commands.hpp"
#include "internal/config/manager.hpp"
#include "internal/environment/environment.hpp"

namespace ostra::cmd::config {

CommandPtr newGetCommand();
CommandPtr newSetCommand();

// The store over a project's two documents.
inline ostra::config::Manager storeFor(const environment::Environment& env) {
    return ostra::config::NewManager(env.ConfigPath(), env.SecretsPath());
}

// Prints a found value in its default text form, or fails/exits as a get command does.
Result<void> reportValue(const Result<value::Value>& found, bool checkMode, const std::string& path,
                         const char* getError, const char* notFoundFormat);

}  // namespace ostra::cmd::config
