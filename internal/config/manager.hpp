#pragma once
// The project's two documents, config.yaml and secrets.yaml, read and written by dot path
// ("cluster.nodes[0].ip"). Every call reads the file anew; every write rewrites it whole.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/error/error.hpp"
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

// The pre-run decodes config.yaml only to test it, and the command then reads the same file
// again. primeDocument decodes text and keeps the result; the store's next decode of the very
// same bytes takes it over (once) instead of decoding them twice. Says whether the document
// is a mapping (or empty).
Result<bool> primeDocument(std::string text);
// Decodes a document's text, taking over a primed result for identical bytes.
Result<Value> decodeDocument(std::string_view text);

class Manager {
public:
    Manager(std::string configPath, std::string secretsPath)
        : configPath_(std::move(configPath)), secretsPath_(std::move(secretsPath)) {}

    Result<Value> Get(std::string_view path) const { return getValue(configPath_, path); }
    Result<Value> GetSecret(std::string_view path) const { return getValue(secretsPath_, path); }
    Result<void> Set(std::string_view path, std::string_view text) const {
        return setValue(configPath_, path, text);
    }
    Result<void> SetSecret(std::string_view path, std::string_view text) const {
        return setValue(secretsPath_, path, text);
    }
    // The whole document as a text-keyed mapping (an empty one for an empty file).
    Result<Value> LoadConfig() const;
    Result<Value> LoadSecrets() const;

    const std::string& ConfigPath() const { return configPath_; }
    const std::string& SecretsPath() const { return secretsPath_; }

private:
    static Result<Value> getValue(const std::string& file, std::string_view path);
    static Result<void> setValue(const std::string& file, std::string_view path,
                                 std::string_view text);
    static Result<Value> loadDocument(const std::string& file, const char* notMapMessage);

    std::string configPath_;
    std::string secretsPath_;
};

// Manager over the two documents of a project home.
inline Manager NewManager(std::string configPath, std::string secretsPath) {
    return Manager(std::move(configPath), std::move(secretsPath));
}

}  // namespace ostra::config
