#pragma once
// File-tree work of the app commands that deploy, delete and diagnose: existence as the
// commands test it, and the rendered copy of an application (listing and removal are fsutil's).

#include <map>
#include <string>
#include <vector>

#include "internal/config/manager.hpp"
#include "internal/config/template.hpp"
#include "internal/environment/environment.hpp"
#include "internal/error/error.hpp"
#include "internal/fsutil/fsutil.hpp"

namespace ostra::cmd::app {

// Nothing at path (ENOENT). A path that cannot be examined for another reason counts as
// present, so the command goes on and meets the real error where it uses the path.
bool pathMissing(const std::string& path);

// The lock that serialises the commands writing the project's application trees (the
// cache, apps/, the rendered copies), held for the object's life. Taken, it first removes the
// temporary trees that killed runs left in those three places.
Result<fsutil::DirectoryLock> lockAppTrees(const environment::Environment& env);

// Copies the tree src to dst (which must not exist, or be an empty directory), rendering
// every file whose name ends in ".yaml" or ".yml" with engine and copying every other file
// byte for byte. Entries are visited root first, then each directory's names in byte order;
// symbolic links count as files (their targets are read, and must lie inside src). Files
// keep their permission bits; directories keep theirs plus the owner's rwx, so the copy can
// be filled and later removed. The first error ends the copy and is returned; what was
// written stays for the caller to remove.
Result<void> renderTree(const std::string& src, const std::string& dst,
                        const config::TemplateEngine& engine);

// The values of the manifest's required secrets, by dot path; empty when it names none or
// there is no manifest.
Result<std::map<std::string, std::string>> RequiredSecretValues(const std::string& appDir,
                                                                const config::Manager& store);

}  // namespace ostra::cmd::app
