#pragma once
// secrets.yaml encrypted at rest in the file format of sops with age recipients: every value
// encrypted in place (AES-256-GCM under one data key per file), the keys left readable, and a
// top-level `sops` mapping holding the data key wrapped for each recipient and a MAC over
// the values. Files written here are read by sops and age, and theirs here.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/error/error.hpp"
#include "internal/value/value.hpp"

namespace ostra::secrets {

// An age X25519 identity. The secret lives in memory only and is wiped when dropped.
struct Identity {
    std::string secret;     // 32 bytes
    std::string recipient;  // "age1..."
    Identity() = default;
    Identity(const Identity&) = default;
    Identity(Identity&&) noexcept = default;
    Identity& operator=(const Identity&) = default;
    Identity& operator=(Identity&&) noexcept = default;
    ~Identity();
};

// The identities found where sops looks for them, and the places looked at (for messages).
struct Identities {
    std::vector<Identity> keys;
    std::vector<std::string> tried;  // "SOPS_AGE_KEY (not set)", "/h/.config/sops/age/keys.txt"
};
// SOPS_AGE_KEY (the keys themselves), SOPS_AGE_KEY_FILE, then DefaultKeyFile(): all of them.
// A key file named but unreadable or malformed is an error.
Result<Identities> FindIdentities();
// $XDG_CONFIG_HOME/sops/age/keys.txt, or ~/.config/sops/age/keys.txt.
Result<std::string> DefaultKeyFile();
// One identity a line; blank lines and "#" comments skipped.
Result<std::vector<Identity>> ParseIdentities(std::string_view text);
Result<Identity> GenerateIdentity();
// A key file holding id, as age-keygen writes one (created: an RFC 3339 time).
std::string KeyFileText(const Identity& id, std::string_view created);
// An "age1..." recipient, checked.
Result<void> CheckRecipient(std::string_view text);

// The value every non-encrypted key of a sops file ends with.
inline constexpr std::string_view kUnencryptedSuffix = "_unencrypted";

// An encrypted document opened with its data key: the decrypted values, and what writing it
// back needs (the wrapped data key, the ciphertexts of the values as they were read).
class Sealed {
public:
    // Nothing when text is not in the sops format; an error when it is and cannot be opened
    // (no identity, a wrong one, an altered file). name is the file as messages call it.
    static Result<std::optional<Sealed>> Open(std::string_view text, const std::string& name);
    // A new data key for these recipients, for a document encrypted the first time.
    static Result<Sealed> Create(const std::vector<std::string>& recipients, std::string name);

    Sealed(Sealed&&) noexcept;
    Sealed& operator=(Sealed&&) noexcept;
    ~Sealed();

    // The decrypted document (a text-keyed mapping) without the `sops` mapping.
    const value::Value& Plain() const;
    // The recipients the data key is wrapped for, in the file's order.
    std::vector<std::string> Recipients() const;
    // Wraps the data key for exactly these recipients (kept ones keep their wrapping).
    Result<void> SetRecipients(const std::vector<std::string>& recipients);
    // A new data key, wrapped for the same recipients: the next Seal encrypts every value anew.
    Result<void> Rotate();
    // The file's text for plain, laid out as the store writes documents, then the `sops`
    // mapping. A value unchanged since Open keeps its ciphertext and nonce.
    Result<std::string> Seal(const value::Value& plain) const;

    struct State;  // defined where the format is

private:
    explicit Sealed(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The decrypted document of an encrypted text, opened as Sealed::Open opens it, without
// what writing it back needs; nothing when it is not encrypted.
Result<std::optional<value::Value>> Read(std::string_view text, const std::string& name);

// The recipients of an encrypted text (no key needed); nothing when it is not encrypted.
Result<std::optional<std::vector<std::string>>> Recipients(std::string_view text);

// What a check of an encrypted text found (dot paths, "a.b[0]").
struct CheckResult {
    bool encrypted = false;
    bool macMatches = false;
    std::vector<std::string> clearPaths;   // values that should be encrypted and are not
    std::vector<std::string> brokenPaths;  // encrypted values that do not decrypt
};
// Opens text as Open does, but reports faults of the values instead of failing on them.
Result<CheckResult> Check(std::string_view text, const std::string& name);

}  // namespace ostra::secrets
