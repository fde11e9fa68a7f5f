#pragma once
// File-tree work of the app commands that deploy, delete and diagnose: existence as the
// commands test it, and the walk policy of an application's rendered copy (the walk, listing
// and removal are fsutil's).

#include <map>
#include <string>
#include <vector>

#include "internal/config/manager.hpp"
#include "internal/config/template.hpp"
#include "internal/environment/environment.hpp"
#include "internal/error/error.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/fsutil/walk.hpp"

namespace ostra::cmd::app {

// Nothing at path (ENOENT). A path that cannot be examined for another reason counts as
// present, so the command goes on and meets the real error where it uses the path.
bool pathMissing(const std::string& path);

// The lock that serialises the commands writing the project's application trees (the
// cache, apps/, the rendered copies), held for the object's life. Taken, it first removes the
// temporary trees that killed runs left in those three places.
Result<fsutil::DirectoryLock> lockAppTrees(const environment::Environment& env);

// The walk that renders an application's tree: every file whose name ends in ".yaml" or
// ".yml" rendered with engine, every other file copied byte for byte; files keep their
// permission bits, directories theirs plus the owner's rwx. engine must outlive the policy.
fsutil::WalkPolicy renderPolicy(const config::TemplateEngine& engine);

// The values of the manifest's required secrets, by dot path; empty when it names none or
// there is no manifest.
Result<std::map<std::string, std::string>> RequiredSecretValues(const std::string& appDir,
                                                                const config::Manager& store);

}  // namespace ostra::cmd::app
