#pragma once
// The project's two documents, config.yaml and secrets.yaml, read and written by dot path
// ("cluster.nodes[0].ip"). Every call reads the file anew (but see Document); every write
// rewrites it whole.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/error/error.hpp"
#include "internal/secrets/secrets.hpp"
#include "internal/value/value.hpp"

namespace ostra::config {

using value::Value;

// One step of a dot path: a mapping key, or a list index (with the key written before it).
struct pathPart {
    std::string key;
    bool isArray = false;
    int64_t index = 0;
};

// Splits a dot path into steps. Malformed brackets ("a]b[0]") are an error.
Result<std::vector<pathPart>> parsePath(std::string_view path);

// Descends through text-keyed mappings and lists; absent (nil) when a key is missing.
Result<Value> navigatePath(const Value& document, std::string_view path);
// Stores v at path, creating text-keyed mappings on the way.
Result<void> setValueAtPath(Value& document, std::string_view path, const Value& v);

// A document as read from its file: the bytes and what they decode to. The pre-run reads and
// decodes config.yaml to test it; handed to the command's Manager, it spares the command
// reading and decoding the file again.
struct Document {
    std::string path;
    std::string text;
    Value value;
};

// Whether a set writes the file, or (for a dry run) goes through every step but the write.
enum class Commit { Write, DryRun };

class Manager {
public:
    // A document given here (preread) stands in for the first read of its file: a get takes
    // it as it is, a set uses its value if the file, read again under the lock, still holds
    // the same bytes. Later reads go to the file.
    Manager(std::string configPath, std::string secretsPath, std::optional<Document> preread = {})
        : configPath_(std::move(configPath)),
          secretsPath_(std::move(secretsPath)),
          preread_(std::move(preread)) {}

    Result<Value> Get(std::string_view path) const { return getValue(configPath_, path); }
    Result<Value> GetSecret(std::string_view path) const { return getValue(secretsPath_, path); }
    // The text is typed as YAML ("3" a number, "[a]" a list); what does not parse stays text.
    Result<void> Set(std::string_view path, std::string_view text, Commit commit = Commit::Write) {
        return setValue(configPath_, path, typedValue(text), commit);
    }
    // A secret is stored as the text given, quoted in the file as it needs to be: "0777",
    // "null" or "a: b" read back as the same text.
    Result<void> SetSecret(std::string_view path, std::string_view text,
                           Commit commit = Commit::Write) {
        return setValue(secretsPath_, path, Value::String(std::string(text)), commit);
    }
    // The whole document as a text-keyed mapping (an empty one for an empty file).
    Result<Value> LoadConfig() const;
    Result<Value> LoadSecrets() const;

    // secrets.yaml may be encrypted at rest (sops format): every read above decrypts it, every
    // write encrypts it again. This rewrites it under the project lock with the decrypted
    // document and its sealing (none for a plain file), which edit may both change.
    using SecretsEdit =
        std::function<Result<void>(Value& document, std::optional<secrets::Sealed>& sealed)>;
    Result<void> RewriteSecrets(const SecretsEdit& edit);

    const std::string& ConfigPath() const { return configPath_; }
    const std::string& SecretsPath() const { return secretsPath_; }

private:
    Result<Value> getValue(const std::string& file, std::string_view path) const;
    static Value typedValue(std::string_view text);
    Result<void> setValue(const std::string& file, std::string_view path, const Value& v,
                          Commit commit);
    Result<Value> loadDocument(const std::string& file, const char* notMapMessage) const;
    // The preread document's value when it is of file (and, if given, holds these bytes);
    // handed out once, since the receiver may change it in place.
    std::optional<Value> takePreread(const std::string& file,
                                     const std::string* text = nullptr) const;
    // The secrets document's text opened when it is encrypted; nothing when it is plain.
    Result<std::optional<secrets::Sealed>> openSecrets(std::string_view text) const;
    Result<std::optional<Value>> readSecrets(std::string_view text) const;

    std::string configPath_;
    std::string secretsPath_;
    // Stands in for one read of the file as it was when the pre-run read it, so taking it
    // changes no answer: the reads that consume it stay const.
    mutable std::optional<Document> preread_;
};

// Manager over the two documents of a project home.
inline Manager NewManager(std::string configPath, std::string secretsPath,
                          std::optional<Document> preread = {}) {
    return Manager(std::move(configPath), std::move(secretsPath), std::move(preread));
}

}  // namespace ostra::config
