#pragma once
// Differential corpus runner: cases of template + config + secrets with the Go engine's
// expected output or error text (see corpus/README.md for the file format).

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "internal/template/func.hpp"
#include "internal/value/value.hpp"

namespace ostra::tmpl::corpus {

struct Case {
    std::string file;
    std::string name;
    std::string config = "{}";   // JSON text
    std::string secrets = "{}";  // JSON text
    std::string templateText;
    std::string expected;  // the output, or the error text
    bool expectError = false;
};

// All cases of one corpus file; an unreadable or malformed file is reported in error.
std::vector<Case> LoadFile(const std::string& path, std::string& error);
// All cases of every *.txt file in dir, in file-name order.
std::vector<Case> LoadDir(const std::string& dir, std::string& error);

// JSON decoded as the YAML reader types it: integers int, floats float64, objects
// map[string]interface {}, arrays []interface {}, null nil.
value::Value FromJson(const nlohmann::json& j);

// Renders one case as the engine does: base plus config, secret, getConfig and getSecret
// bound to the case's documents; "parsing template: ..." or "executing template: ..." on error.
struct Rendered {
    std::string text;
    bool isError = false;
};
Rendered Render(const Case& c, const FuncTable& base);

// Runs every case in dir; returns one description per mismatch (empty when all agree).
std::vector<std::string> RunDir(const std::string& dir, const FuncTable& base);

}  // namespace ostra::tmpl::corpus
