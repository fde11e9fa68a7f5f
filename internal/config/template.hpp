#pragma once
// Renders texts against the project's configuration and secrets, loaded once.

#include <memory>
#include <string>
#include <string_view>

#include "internal/config/manager.hpp"
#include "internal/error/error.hpp"
#include "internal/template/func.hpp"
#include "internal/value/value.hpp"

namespace ostra::config {

class TemplateEngine {
public:
    // Text with {{ }} actions, rendered with the data {config, secrets}; name is the
    // template's name in error positions.
    Result<std::string> Process(std::string_view text, std::string_view name = "ostra") const;
    Result<std::string> ProcessFile(const std::string& path) const;

    // Strict: a missing map key is an error instead of "<no value>".
    void SetStrict(bool strict) { strict_ = strict; }

    const Value& ConfigData() const { return documents_->config; }
    const Value& SecretsData() const { return documents_->secrets; }

private:
    struct Documents {
        Value config;
        Value secrets;
        Value data;  // {config: ..., secrets: ...}
    };

    friend Result<TemplateEngine> NewTemplateEngine(const Manager& manager);
    TemplateEngine(Value config, Value secrets);

    // Shared with the lookup functions, so copies and moves of the engine stay valid.
    std::shared_ptr<const Documents> documents_;
    tmpl::FuncTable funcs_;  // the library plus this engine's four lookup functions
    bool strict_ = false;
};

Result<TemplateEngine> NewTemplateEngine(const Manager& manager);

// Follows a dot path through text-keyed and general mappings; nil when it leads nowhere.
// No [n] indexing here.
Value getValueByPath(const Value& v, std::string_view path);

}  // namespace ostra::config
