#pragma once
// The primitives of the two formats, all from OpenSSL's libcrypto: nothing here is a cipher
// of our own. Binary data travels in std::string.

#include <cstdint>
#include <string>
#include <string_view>

#include "internal/error/error.hpp"

namespace ostra::secrets::detail {

Result<std::string> RandomBytes(size_t n);

// X25519 public key of a 32-byte private scalar, and the shared secret with a peer's key.
// ownPub, the public key of priv where the caller has it, saves computing it once more.
Result<std::string> X25519Public(std::string_view priv);
Result<std::string> X25519(std::string_view priv, std::string_view pub,
                           std::string_view ownPub = {});

// HKDF-SHA-256 (RFC 5869); an empty salt is the hash length of zeros, as the RFC says.
Result<std::string> Hkdf(std::string_view ikm, std::string_view salt, std::string_view info,
                         size_t length);
std::string HmacSha256(std::string_view key, std::string_view data);

// AEADs: Seal returns ciphertext || 16-byte tag; Open fails when the tag does not verify.
Result<std::string> ChaChaSeal(std::string_view key, std::string_view nonce,
                               std::string_view plain);
Result<std::string> ChaChaOpen(std::string_view key, std::string_view nonce,
                               std::string_view sealed);
// AES-256-GCM under one key, for many values: the key schedule is made once.
class Gcm {
public:
    explicit Gcm(std::string_view key);
    ~Gcm();
    Gcm(const Gcm&) = delete;
    Gcm& operator=(const Gcm&) = delete;
    Result<std::string> Seal(std::string_view iv, std::string_view aad, std::string_view plain);
    Result<std::string> Open(std::string_view iv, std::string_view aad, std::string_view sealed);

private:
    struct Context {
        void* ctx = nullptr;
        size_t ivLen = 0;  // the nonce length the context is set for
    };
    Result<std::string> run(Context& c, bool seal, std::string_view iv, std::string_view aad,
                            std::string_view in);
    std::string key_;
    Context seal_, open_;
};

// Incremental SHA-512.
class Sha512 {
public:
    Sha512();
    ~Sha512();
    Sha512(const Sha512&) = delete;
    Sha512& operator=(const Sha512&) = delete;
    void Update(std::string_view data);
    std::string HexUpper();  // the digest as upper-case hex; ends the hash

private:
    void* ctx_;
};

// Overwrites a buffer that held key material.
void Wipe(std::string& s);

// Base64 with the standard alphabet, padded or raw (unpadded). Strict decoding also refuses
// set bits past the data in the last character, so every text has one encoding.
std::string Base64(std::string_view in, bool padded);
Result<std::string> FromBase64(std::string_view in, bool padded, bool strict);

}  // namespace ostra::secrets::detail
