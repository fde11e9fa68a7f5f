#pragma once
// The check of a project's config.yaml: the schema, then the rules across fields.

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/ostra/commands.hpp"
#include "internal/cli/command.hpp"
#include "internal/environment/environment.hpp"
#include "internal/error/error.hpp"
#include "internal/value/value.hpp"

namespace ostra::cmd::check {

struct Finding {
    enum class Severity : unsigned char { Error, Warning };
    // schema: the schema's rule; unknown_key; cross_field: a rule across fields; deprecated.
    std::string kind;
    Severity severity = Severity::Error;
    std::string path;   // dot path; "" for the document itself
    uint32_t line = 0;  // 0: none
    std::string message;
    std::string hint;
};

// Unknown keys are warnings, or errors when strict.
enum class UnknownKeys : unsigned char { Warn, Fail };

// The schema the check uses: the installation's schema/config.schema.json when present,
// else the one built in.
Result<std::string> configSchemaText(const environment::Environment& env);
// The built-in schema.
const char* builtinConfigSchema();

// Every finding about the project's config.yaml (and the presence of required secrets), in
// document order. A config.yaml that does not parse is one error finding.
Result<std::vector<Finding>> checkProject(const environment::Environment& env, UnknownKeys unknown);

size_t countErrors(const std::vector<Finding>& findings);

// Prints each finding on standard error (and its hint line).
void printFindings(const std::vector<Finding>& findings);

// The gate of the commands that act on the configuration: the check runs first and an error
// stops the command before any tool runs; warnings are shown and it goes on.
Result<void> validateBeforeRun(const environment::Environment& env, bool skip);
// Adds --no-validate, bound to target.
void addNoValidateFlag(cli::Command& cmd, bool* target);

}  // namespace ostra::cmd::check
