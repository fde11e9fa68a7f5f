/*
 * Supplies the steps the app commands share: taking the project lock, testing whether a path
 * exists, rendering an application's tree and collecting the secrets its manifest requires.
 * Rendering works through a policy whose callback receives each file's text and rewrites it in
 * place if the name marks it as YAML. Failures come back as results wrapped with the step that
 * failed.
 */
#include "cmd/ostra/app/files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "internal/apps/catalog.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/fsutil/tree.hpp"

namespace ostra::cmd::app {
namespace {

// The comparison is case-sensitive, so "values.YAML" is not treated as a template.
bool isYamlName(std::string_view name) { return name.ends_with(".yaml") || name.ends_with(".yml"); }

}  // namespace

Result<fsutil::DirectoryLock> lockAppTrees(const environment::Environment& env) {
    auto lock = fsutil::DirectoryLock::Acquire(env.OstraCloudDir());
    // Without the lock nothing is removed: a temporary tree could still belong to a running
    // command, and only holding the lock shows that it is a leftover.
    if (!lock) return failWrap(lock.error(), "locking the project");
    for (const std::string& dir : {fsutil::JoinPath(env.CacheDir(), "apps"), env.AppsDir(),
                                   fsutil::JoinPath(env.OstraCloudDir(), "processed")})
        fsutil::RemoveStaleTrees(dir);
    return lock;
}

bool pathMissing(const std::string& path) {
    struct stat st {};
    // errno means something only after a failed call, so the result of stat is tested first.
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

fsutil::WalkPolicy renderPolicy(const config::TemplateEngine& engine) {
    fsutil::WalkPolicy policy;
    // Directories keep their bits plus the owner's rwx, so the copy can be filled and later
    // removed; files keep theirs.
    policy.directories = {0777, 0700};
    policy.files = {0777, 0};
    policy.transform = [&engine](const std::string& rel, std::string& text) -> Result<void> {
        if (!isYamlName(rel)) return {};
        // A template that fails to render stops with an error naming the file, and text keeps its
        // old content.
        auto rendered = engine.Process(text);
        if (!rendered) return failWrap(rendered.error(), "processing template " + rel);
        text = std::move(*rendered);
        return {};
    };
    return policy;
}

Result<std::map<std::string, std::string>> RequiredSecretValues(const std::string& appDir,
                                                                const config::Manager& store) {
    std::map<std::string, std::string> data;
    bool missing = false;
    auto text = fsutil::ReadFile(fsutil::JoinPath(appDir, "manifest.yaml"), &missing);
    if (!text) {
        // Only an absent manifest gives an empty result; one that exists but cannot be read is an
        // error, so its secrets are not silently skipped.
        if (missing) return data;
        return failWrap(text.error(), "reading manifest");
    }
    auto required = apps::RequiredSecrets(*text);
    if (!required) return failWrap(required.error(), "parsing manifest");
    for (const auto& path : *required) {
        // An empty path would name the whole secrets document.
        auto secret = path.empty() ? Result<value::Value>(value::Value()) : store.GetSecret(path);
        // A nil value counts as missing, which is also how an empty path is turned down. One
        // missing secret fails the whole call, so a caller never gets a partial map.
        if (!secret || secret->IsNil()) return fail("required secret '" + path + "' not found");
        // Values that are not strings, such as numbers, are turned into text, since the map holds
        // only strings.
        data[path] = secret->IsString() ? secret->AsString() : value::FormatDefault(*secret);
    }
    return data;
}

}  // namespace ostra::cmd::app
