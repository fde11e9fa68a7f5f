/*
 * Reads and writes values in two YAML files by dot path. A read takes the preread document if it
 * matches, else the file, decrypted or decoded, and hands it to navigatePath. A write locks the
 * directory, reads the file again, changes the decoded document through setValueAtPath, encodes or
 * seals it and replaces the file in one step. Both share preread_, which is given out at most
 * once; after that the file is the source.
 */
#include "internal/config/manager.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "internal/fsutil/fsutil.hpp"
#include "internal/yaml/yaml.hpp"

namespace ostra::config {
namespace {

// The comment lines (and blank ones) before the first key: an editor's schema line and the
// file's own explanations, which a rewrite keeps.
std::string leadingComments(std::string_view text) {
    // end stays at the start of a line, so the block is made of whole lines: "# a\n\nkey: 1" gives
    // "# a\n\n". A file of comments alone is kept entirely.
    size_t end = 0;
    while (end < text.size()) {
        size_t nl = text.find('\n', end);
        std::string_view line =
            text.substr(end, nl == std::string_view::npos ? std::string_view::npos : nl - end);
        size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string_view::npos && line[first] != '#') break;
        end = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    std::string block(text.substr(0, end));
    // Without this newline the first encoded key would run on into the last comment.
    if (!block.empty() && block.back() != '\n') block += '\n';
    return block;
}

}  // namespace

std::optional<Value> Manager::takePreread(const std::string& file, const std::string* text) const {
    if (!preread_ || preread_->path != file || (text && preread_->text != *text))
        return std::nullopt;
    // Moves the value out and clears the slot, so a caller that edits its document in place cannot
    // affect a later read.
    Value v = std::move(preread_->value);
    preread_.reset();
    return v;
}

Result<Value> Manager::getValue(const std::string& file, std::string_view path) const {
    if (auto preread = takePreread(file)) return navigatePath(*preread, path);
    struct stat st {};
    // Gives a missing file its own message; other stat failures are left for ReadFile to report.
    if (::stat(file.c_str(), &st) != 0 && errno == ENOENT) return fail("file not found: " + file);
    auto text = fsutil::ReadFile(file);
    if (!text) return failWrap(text.error(), "reading file");
    if (file == secretsPath_) {
        auto plain = OSTRA_TRY(readSecrets(*text));
        // No value means the secrets are plain, and they are decoded as ordinary YAML below.
        if (plain) return navigatePath(*plain, path);
    }
    auto document = yaml::Decode(*text);
    if (!document) return failWrap(document.error(), "parsing YAML");
    return navigatePath(*document, path);
}

Result<Value> Manager::loadDocument(const std::string& file, const char* notMapMessage) const {
    Value document = OSTRA_TRY(getValue(file, ""));
    // An empty file decodes to nil and counts as an empty map, while a missing file has already
    // failed in getValue.
    if (document.IsNil()) return Value::MakeMap();
    if (!document.IsMap() || document.AsMap() == nullptr) return fail(notMapMessage);
    return document;
}

Result<Value> Manager::LoadConfig() const {
    return loadDocument(configPath_, "config file is not a valid YAML map");
}

Result<Value> Manager::LoadSecrets() const {
    return loadDocument(secretsPath_, "secrets file is not a valid YAML map");
}

Value Manager::typedValue(std::string_view text) {
    auto typed = yaml::Decode(text);
    return typed ? std::move(*typed) : Value::String(std::string(text));
}

Result<void> Manager::setValue(const std::string& file, std::string_view path, const Value& v,
                               Commit commit) {
    const std::string dir = fsutil::DirName(file);
    std::optional<fsutil::DirectoryLock> lock;
    if (commit == Commit::Write) {
        if (auto made = fsutil::MkdirAll(dir, 0755); !made)
            return failWrap(made.error(), "creating directory");
        // Held until the new file is in place, so concurrent writers never lose a change.
        auto acquired = fsutil::DirectoryLock::Acquire(dir);
        if (!acquired) return failWrap(acquired.error(), "locking directory");
        lock.emplace(std::move(*acquired));
    }

    Value document;
    std::optional<secrets::Sealed> sealed;
    bool notFound = false;
    // Read under the lock when writing, so the preread bytes are compared with the current ones
    // and an outdated preread is ignored.
    auto existing = fsutil::ReadFile(file, &notFound);
    if (!existing && !notFound) return failWrap(existing.error(), "reading file");
    if (existing) {
        if (auto preread = takePreread(file, &*existing)) {
            document = std::move(*preread);
        } else if (file == secretsPath_ && (sealed = OSTRA_TRY(openSecrets(*existing)))) {
            document = sealed->Plain();
        } else {
            auto decoded = yaml::Decode(*existing);
            if (!decoded) return failWrap(decoded.error(), "parsing existing YAML");
            document = std::move(*decoded);
        }
    }
    if (document.IsNil()) document = Value::MakeMap();

    if (auto set = setValueAtPath(document, path, v); !set) {
        return failWrap(set.error(), "setting value at path");
    }
    // sealed is set when the file was opened as encrypted, and the changed document is then
    // encrypted again.
    auto encoded = sealed ? sealed->Seal(document) : yaml::Encode(document);
    if (!encoded) return failWrap(encoded.error(), "marshaling YAML");
    if (existing) encoded->insert(0, leadingComments(*existing));
    // Must stay before the write: a dry run took no lock, so lock is empty and must not be
    // dereferenced below.
    if (commit == Commit::DryRun) return {};
    if (auto written = fsutil::WriteFileAtomic(file, *encoded, 0600, &*lock); !written) {
        return failWrap(written.error(), "writing file");
    }
    return {};
}

}  // namespace ostra::config
