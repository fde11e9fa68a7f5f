#pragma once
// -o/--output: a command's result as one JSON or YAML document on standard output, for
// scripts; text stays the command's own lines.

#include <string>
#include <string_view>

#include "internal/cli/command.hpp"
#include "internal/error/error.hpp"
#include "internal/external/kubectl.hpp"
#include "internal/value/value.hpp"

namespace ostra::cmd {

enum class OutputFormat : unsigned char { Text, Json, Yaml };

// Adds -o/--output (default "text") to cmd, bound to target.
void addOutputFlag(cli::Command& cmd, std::string* target);

// The chosen format. In json or yaml mode the console lines of standard output are dropped
// from here on, so the document is all it holds; warnings and errors stay on standard error.
Result<OutputFormat> beginOutput(std::string_view flag);

// The document, pretty-printed: JSON with two-space indentation, YAML in the store's layout.
Result<void> writeDocument(const value::Value& document, OutputFormat format);

// JSON text of a value (keys sorted, lists as [], nil as null), two-space indentation.
Result<std::string> encodeJSON(const value::Value& v);

// Builders of document values.
value::Value object(std::initializer_list<std::pair<const std::string, value::Value>> fields);
value::Value text(std::string s);
value::Value textOrNull(std::string s);  // "" becomes null
value::Value list(std::vector<value::Value> items = {});
// The cluster's nodes as the documents show them.
value::Value nodesValue(const std::vector<external::NodeInfo>& nodes);

}  // namespace ostra::cmd
