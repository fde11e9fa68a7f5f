/*
 * Renders template text against two documents that are loaded once and then only read.
 * NewTemplateEngine gets both from the Manager, and the constructor puts them in one shared block,
 * which supplies the data a template starts from as well as what the lookup functions search.
 * Process parses a text with the engine's function table and then executes it; ProcessFile reads a
 * file and passes its text to Process.
 */
#include "internal/config/template.hpp"

#include "internal/fsutil/fsutil.hpp"
#include "internal/template/template.hpp"

namespace ostra::config {
namespace {

// The library is the same for every engine: build it once.
const tmpl::FuncTable& libraryTable() {
    static const tmpl::FuncTable table = [] {
        tmpl::FuncTable t;
        tmpl::RegisterLibrary(t);
        return t;
    }();
    return table;
}

// func(path string) interface {}, reading one of the engine's documents.
template <typename Documents, typename Pick>
tmpl::Func lookupFunc(std::string name, const std::shared_ptr<const Documents>& documents,
                      Pick pick) {
    return tmpl::Func{
        std::move(name),
        {value::types::String},
        false,
        false,
        [documents, pick](std::span<const Value> args) -> Result<Value> {
            // A path that leads nowhere gives a nil value here and not an error, whatever the
            // strict setting.
            return getValueByPath(pick(*documents), args[0].AsString());
        },
    };
}

}  // namespace

// An empty path gives the whole value. For "a.b" the first pass looks up "a" (start 0, dot 1), the
// second looks up "b" (start 2, no further dot) and ends the loop. Empty parts are not skipped:
// "a..b" looks for an empty key under "a".
Value getValueByPath(const Value& v, std::string_view path) {
    if (path.empty()) return v;
    Value current = v;
    size_t start = 0;
    while (true) {
        size_t dot = path.find('.', start);
        std::string_view part = path.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        const Value* next = nullptr;
        if (current.IsMap() && current.AsMap()) {
            next = current.AsMap()->Find(part);
        } else if (current.IsAnyMap() && current.AsAnyMap()) {
            next = current.AsAnyMap()->Find(Value::String(std::string(part)));
        }
        // A scalar met before the path is used up leaves next null too, so it ends in nil just
        // like a missing key.
        if (!next) return Value();
        current = *next;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return current;
}

// funcs_ is a copy of the shared library table, so the lookups added below belong to this engine
// alone.
TemplateEngine::TemplateEngine(Value config, Value secrets) : funcs_(libraryTable()) {
    auto documents = std::make_shared<Documents>();
    documents->config = std::move(config);
    documents->secrets = std::move(secrets);
    documents->data = Value::MakeMap();
    documents->data.AsMap()->entries.emplace("config", documents->config);
    documents->data.AsMap()->entries.emplace("secrets", documents->secrets);
    // Must come after the block is filled, since documents_ gives const access only, and before
    // the lookups are made, since each takes its own copy of this pointer.
    documents_ = documents;
    auto pickConfig = [](const Documents& d) -> const Value& { return d.config; };
    auto pickSecrets = [](const Documents& d) -> const Value& { return d.secrets; };
    funcs_.Add(lookupFunc("config", documents_, pickConfig));
    funcs_.Add(lookupFunc("secret", documents_, pickSecrets));
    funcs_.Add(lookupFunc("getConfig", documents_, pickConfig));
    funcs_.Add(lookupFunc("getSecret", documents_, pickSecrets));
}

Result<TemplateEngine> NewTemplateEngine(const Manager& manager) {
    auto config = manager.LoadConfig();
    if (!config) return failWrap(config.error(), "loading config");
    auto secrets = manager.LoadSecrets();
    if (!secrets) return failWrap(secrets.error(), "loading secrets");
    return TemplateEngine(std::move(*config), std::move(*secrets));
}

Result<std::string> TemplateEngine::Process(std::string_view text, std::string_view name) const {
    auto parsed = tmpl::Template::Parse(name, text, funcs_);
    if (!parsed) return failWrap(parsed.error(), "parsing template");
    std::string out;
    if (auto run = parsed->Execute(out, documents_->data,
                                   strict_ ? tmpl::MissingKey::Error : tmpl::MissingKey::Default);
        !run) {
        return failWrap(run.error(), "executing template");
    }
    return out;
}

Result<std::string> TemplateEngine::ProcessFile(const std::string& path) const {
    auto text = fsutil::ReadFile(path);
    if (!text) return failWrap(text.error(), "reading template file");
    // No name is passed on, so error positions show the default "ostra" and not the file's path.
    return Process(*text);
}

}  // namespace ostra::config
