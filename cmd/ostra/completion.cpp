/*
 * Answers shell completion by rebuilding, from flags, environment variables and detection, the
 * paths a command would use, then reading candidates from disk. Application names come from
 * directory listings and the catalogue names kept in the cache directory; dot paths come from
 * walking the decoded document one level below what has been typed. A lookup that fails on the way
 * adds no candidates and reports no error. The completers capture just their enum choice and build
 * the environment again on each call.
 */
#include "cmd/ostra/completion.hpp"

#include <algorithm>
#include <cstdlib>

#include "internal/apps/catalog.hpp"
#include "internal/apps/name.hpp"
#include "internal/config/manager.hpp"
#include "internal/environment/environment.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/fsutil/tree.hpp"

namespace ostra::cmd {
namespace {

using environment::Environment;
using fsutil::JoinPath;
using value::Value;

std::string flagText(cli::Command& cmd, const char* name) {
    // The type check is what makes the cast of the untyped target valid. An unknown flag, or one
    // of another type, reads as empty, which callers take as not given.
    cli::Flag* f = cmd.Root().PersistentFlags().Lookup(name);
    if (!f || f->type != cli::Flag::Type::String) return "";
    return *static_cast<const std::string*>(f->target);
}

std::string envText(const char* name) {
    // getenv returns null for an unset variable, so unset and set to empty look alike to the
    // caller.
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The installation and project the command would see, found the way the pre-run finds
// them, without exporting anything.
Environment completionEnvironment(cli::Command& cmd) {
    Environment env;
    std::string root = flagText(cmd, "oc-root");
    env.SetOCRoot(root.empty() ? envText("OC_ROOT") : root);
    // The first non-empty source wins: oc-home, config-dir, OC_HOME, then detection. If detection
    // fails too, home stays empty and completeDotPaths offers nothing.
    std::string home = flagText(cmd, "oc-home");
    if (home.empty()) home = flagText(cmd, "config-dir");
    if (home.empty()) home = envText("OC_HOME");
    if (home.empty()) {
        auto found = environment::DetectOCHome();
        if (found) home = *found;
    }
    env.SetOCHome(home);
    return env;
}

// Names of the subdirectories of dir that are usable application names.
void addAppDirectories(std::vector<std::string>& out, const std::string& dir) {
    if (dir.empty()) return;
    auto names = fsutil::ReadDirNames(dir);
    if (!names) return;
    for (std::string& name : *names) {
        if (apps::ValidateAppName(name) && fsutil::IsDirectory(JoinPath(dir, name)))
            out.push_back(std::move(name));
    }
}

bool isContainer(const Value& v) {
    // An empty map or list counts as a leaf, since there is no level below it to offer.
    return (v.IsMap() || v.IsAnyMap() || v.IsList()) && v.Size() > 0;
}

struct Step {
    std::string path;
    bool container;
};

// The dot paths one level below v, which sits at base.
std::vector<Step> children(const Value& v, const std::string& base) {
    std::vector<Step> out;
    auto addKey = [&](const std::string& key, const Value& item) {
        // A key holding the path's own punctuation cannot be addressed by a dot path.
        if (key.empty() || key.find_first_of(".[]") != std::string::npos) return;
        out.push_back({base.empty() ? key : base + "." + key, isContainer(item)});
    };
    if (v.IsMap() && v.AsMap()) {
        for (const auto& [key, item] : v.AsMap()->entries) addKey(key, item);
    } else if (v.IsAnyMap() && v.AsAnyMap()) {
        for (const auto& [key, item] : v.AsAnyMap()->entries)
            if (key.IsString()) addKey(key.AsString(), item);
    } else if (v.IsList() && v.AsList() && !base.empty()) {
        // An index needs a base to hang on: the list at cluster.nodes gives cluster.nodes[0],
        // while a list that is the whole document gives nothing.
        const auto& items = v.AsList()->items;
        for (size_t i = 0; i < items.size(); ++i)
            out.push_back({base + "[" + std::to_string(i) + "]", isContainer(items[i])});
    }
    return out;
}

cli::Completions dotPaths(const Value& doc, std::string_view typed) {
    std::string text(typed);
    // Typing "cluster.nodes[0" cuts at the bracket, so the parent is "cluster.nodes" and its items
    // are filtered by the full typed text. Without a separator the parent is the document itself.
    size_t cut = text.find_last_of(".[");
    std::string parent = cut == std::string::npos ? "" : text.substr(0, cut);
    Value at = doc;
    if (!parent.empty()) {
        auto found = config::navigatePath(doc, parent);
        if (!found) return {};
        at = *found;
    }
    std::vector<Step> steps;
    for (Step& s : children(at, parent))
        if (s.path.starts_with(text)) steps.push_back(std::move(s));
    // A whole key typed already: go one level down.
    if (steps.size() == 1 && steps[0].path == text && steps[0].container) {
        // Typing "cluster" in full replaces that single match with paths such as cluster.vip. If a
        // key "clusters" existed as well, both would match and stay as they are.
        auto found = config::navigatePath(doc, text);
        if (found) steps = children(*found, text);
    }
    cli::Completions out;
    for (Step& s : steps) {
        // The flag covers the whole answer, so one container among the words holds back the space
        // for the others too.
        out.noSpace = out.noSpace || s.container;
        out.words.push_back(std::move(s.path));
    }
    return out;
}

}  // namespace

cli::ArgsCompleter completeAppNames(AppNames which) {
    return [which](cli::Command& cmd, const std::vector<std::string>& args, std::string_view) {
        cli::Completions out;
        if (!args.empty()) return out;
        Environment env = completionEnvironment(cmd);
        if (which == AppNames::Project) {
            addAppDirectories(out.words, env.AppsDir());
            return out;
        }
        for (std::string& name : apps::PeekCatalogNames(env.CacheDir()))
            if (apps::ValidateAppName(name)) out.words.push_back(std::move(name));
        if (!env.OCRoot().empty()) addAppDirectories(out.words, JoinPath(env.OCRoot(), "apps"));
        // unique drops only adjacent repeats, so the sort must come first; a name can be in both
        // the catalogue and the installation.
        std::sort(out.words.begin(), out.words.end());
        out.words.erase(std::unique(out.words.begin(), out.words.end()), out.words.end());
        return out;
    };
}

cli::ArgsCompleter completeDotPaths(Document which) {
    return
        [which](cli::Command& cmd, const std::vector<std::string>& args, std::string_view typed) {
            if (!args.empty()) return cli::Completions{};
            Environment env = completionEnvironment(cmd);
            if (env.OCHome().empty()) return cli::Completions{};
            config::Manager store = config::NewManager(env.ConfigPath(), env.SecretsPath());
            auto doc = which == Document::Config ? store.LoadConfig() : store.LoadSecrets();
            if (!doc) return cli::Completions{};
            return dotPaths(*doc, typed);
        };
}

}  // namespace ostra::cmd
