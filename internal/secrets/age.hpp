#pragma once
// age v1 files (age-encryption.org/v1) with X25519 recipients, as sops wraps its data key:
// small payloads (one final STREAM chunk), ASCII-armored.

#include <string>
#include <string_view>
#include <vector>

#include "internal/error/error.hpp"
#include "internal/secrets/secrets.hpp"

namespace ostra::secrets::detail {

// The 32-byte X25519 public key of an "age1..." recipient.
Result<std::string> ParseRecipient(std::string_view text);
std::string RecipientText(std::string_view publicKey);
// An "AGE-SECRET-KEY-1..." identity.
Result<Identity> ParseIdentity(std::string_view text);

struct Stanza {
    std::vector<std::string> args;  // the type first
    std::string body;
};
struct Header {
    std::vector<Stanza> stanzas;
    std::string mac;            // 32 bytes
    size_t macInputLength = 0;  // the header bytes the MAC covers (through "---")
    size_t payloadOffset = 0;
};
// The header of a binary age file; stanzas beyond kMaxStanzas are refused, and Decrypt
// tries at most kMaxX25519 X25519 stanzas (each costs a key agreement per identity).
inline constexpr size_t kMaxStanzas = 64;
inline constexpr size_t kMaxX25519 = 8;
Result<Header> ParseHeader(std::string_view file);

// The binary file inside an armored one ("-----BEGIN AGE ENCRYPTED FILE-----").
Result<std::string> Dearmor(std::string_view text);
std::string Armor(std::string_view file);

// An armored age file of plain for the recipients (each an "age1..." text).
Result<std::string> Encrypt(std::string_view plain, const std::vector<std::string>& recipients);

// The payload of an age file (armored or binary). When no identity opens a stanza, the
// error says so and noMatch is set; every other failure is a malformed or altered file.
Result<std::string> Decrypt(std::string_view file, const std::vector<Identity>& identities,
                            bool* noMatch);

}  // namespace ostra::secrets::detail
