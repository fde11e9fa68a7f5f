#include "cmd/ostra/app/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "internal/apps/catalog.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/fsutil/tree.hpp"

namespace ostra::cmd::app {
namespace {

std::string join(const std::string& dir, std::string_view name) {
    std::string path = dir;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

bool isYamlName(std::string_view name) { return name.ends_with(".yaml") || name.ends_with(".yml"); }

class Renderer {
public:
    Renderer(const std::string& src, const std::string& dst, const config::TemplateEngine& engine)
        : srcRoot_(src), dstRoot_(dst), engine_(engine) {}

    // rel is the path below the roots; empty for the roots themselves.
    Result<void> visit(const std::string& rel) {
        std::string src = rel.empty() ? srcRoot_ : join(srcRoot_, rel);
        std::string dst = rel.empty() ? dstRoot_ : join(dstRoot_, rel);
        // The application directory itself may be a link to the tree; entries are not followed.
        struct stat st {};
        if ((rel.empty() ? ::stat(src.c_str(), &st) : ::lstat(src.c_str(), &st)) != 0)
            return fail(fsutil::PathError(rel.empty() ? "stat" : "lstat", src, errno));
        if (!S_ISDIR(st.st_mode)) return file(rel.empty() ? "." : rel, src, dst);
        mode_t mode = (st.st_mode & 0777) | 0700;
        // The root may have been made for us, as a temporary tree to fill.
        if (::mkdir(dst.c_str(), mode) != 0 &&
            !(rel.empty() && errno == EEXIST && ::chmod(dst.c_str(), mode) == 0))
            return fail(fsutil::PathError("mkdir", dst, errno));
        auto names = OSTRA_TRY(fsutil::ReadDirNames(src));
        for (const auto& name : names) OSTRA_CHECK(visit(rel.empty() ? name : join(rel, name)));
        return {};
    }

private:
    Result<void> file(const std::string& rel, const std::string& src, const std::string& dst) {
        // A link is read through; its own bits say nothing, so the target's are kept.
        if (rel != ".") OSTRA_CHECK(fsutil::CheckLinkInside(srcRoot_, src));
        struct stat st {};
        if (::stat(src.c_str(), &st) != 0) return fail(fsutil::PathError("open", src, errno));
        if (S_ISDIR(st.st_mode)) return fail(fsutil::PathError("read", src, EISDIR));
        // A FIFO or device would block or never end: an application holds plain files.
        if (!S_ISREG(st.st_mode)) return fail("open " + src + ": not a regular file");
        auto text = OSTRA_TRY(fsutil::ReadFile(src));
        if (isYamlName(rel)) {
            auto rendered = engine_.Process(text);
            if (!rendered) return failWrap(rendered.error(), "processing template " + rel);
            text = std::move(*rendered);
        }
        return fsutil::WriteFile(dst, text, st.st_mode & 0777);
    }

    const std::string& srcRoot_;
    const std::string& dstRoot_;
    const config::TemplateEngine& engine_;
};

}  // namespace

Result<fsutil::DirectoryLock> lockAppTrees(const environment::Environment& env) {
    auto lock = fsutil::DirectoryLock::Acquire(env.OstraCloudDir());
    if (!lock) return failWrap(lock.error(), "locking the project");
    for (const std::string& dir : {fsutil::JoinPath(env.CacheDir(), "apps"), env.AppsDir(),
                                   fsutil::JoinPath(env.OstraCloudDir(), "processed")})
        fsutil::RemoveStaleTrees(dir);
    return lock;
}

bool pathMissing(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

Result<void> renderTree(const std::string& src, const std::string& dst,
                        const config::TemplateEngine& engine) {
    return Renderer(src, dst, engine).visit("");
}

Result<std::map<std::string, std::string>> RequiredSecretValues(const std::string& appDir,
                                                                const config::Manager& store) {
    std::map<std::string, std::string> data;
    bool missing = false;
    auto text = fsutil::ReadFile(fsutil::JoinPath(appDir, "manifest.yaml"), &missing);
    if (!text) {
        if (missing) return data;
        return failWrap(text.error(), "reading manifest");
    }
    auto required = apps::RequiredSecrets(*text);
    if (!required) return failWrap(required.error(), "parsing manifest");
    for (const auto& path : *required) {
        // An empty path would name the whole secrets document.
        auto secret = path.empty() ? Result<value::Value>(value::Value()) : store.GetSecret(path);
        if (!secret || secret->IsNil()) return fail("required secret '" + path + "' not found");
        data[path] = secret->IsString() ? secret->AsString() : value::FormatDefault(*secret);
    }
    return data;
}

}  // namespace ostra::cmd::app
