// The store's side of secrets encrypted at rest: secrets.yaml opened and sealed again.
#include "internal/config/manager.hpp"
#include "internal/fsutil/fsutil.hpp"
#include "internal/yaml/yaml.hpp"

namespace ostra::config {

Result<std::optional<secrets::Sealed>> Manager::openSecrets(std::string_view text) const {
    // With no slash in the path, rfind gives npos and npos + 1 wraps to 0, so the whole path
    // serves as the name.
    std::string name = secretsPath_.substr(secretsPath_.rfind('/') + 1);
    return secrets::Sealed::Open(text, name);
}

Result<std::optional<Value>> Manager::readSecrets(std::string_view text) const {
    std::string name = secretsPath_.substr(secretsPath_.rfind('/') + 1);
    return secrets::Read(text, name);
}

Result<void> Manager::RewriteSecrets(const SecretsEdit& edit) {
    const std::string& file = secretsPath_;
    // Taken before the read and held until the write is done, so two rewrites that both come
    // through here cannot start from the same old text and lose one of the edits.
    auto lock = fsutil::DirectoryLock::Acquire(fsutil::DirName(file));
    if (!lock) return failWrap(lock.error(), "locking directory");
    bool notFound = false;
    auto text = fsutil::ReadFile(file, &notFound);
    if (notFound) return fail("file not found: " + file);
    if (!text) return failWrap(text.error(), "reading file");
    std::optional<secrets::Sealed> sealed = OSTRA_TRY(openSecrets(*text));
    Value document;
    if (sealed) {
        document = sealed->Plain();
    } else {
        auto decoded = yaml::Decode(*text);
        if (!decoded) return failWrap(decoded.error(), "parsing YAML");
        document = std::move(*decoded);
    }
    // An empty document would fail the map test below; as an empty map it can take its first
    // entry.
    if (document.IsNil()) document = Value::MakeMap();
    if (!document.IsMap() || document.AsMap() == nullptr)
        return fail("secrets file is not a valid YAML map");
    // An error from the edit returns before anything is written, so the file keeps its old
    // contents.
    OSTRA_CHECK(edit(document, sealed));
    auto encoded = sealed ? sealed->Seal(document) : yaml::Encode(document);
    if (!encoded) return failWrap(encoded.error(), "marshaling YAML");
    if (auto written = fsutil::WriteFileAtomic(file, *encoded, 0600, &*lock); !written) {
        return failWrap(written.error(), "writing file");
    }
    return {};
}

}  // namespace ostra::config
