#pragma once
// One encrypted value of a sops file:
// ENC[AES256_GCM,data:<base64>,iv:<base64>,tag:<base64>,type:str|int|float|bool|bytes|comment]

#include <string>
#include <string_view>

#include "internal/error/error.hpp"
#include "internal/value/value.hpp"

namespace ostra::secrets::detail {

struct EncValue {
    std::string data, iv, tag;  // decoded
    std::string type;
};
bool IsEnc(std::string_view text);
Result<EncValue> ParseEnc(std::string_view text);

// The text sops encrypts and hashes for a scalar: text as is, integers in decimal, floats
// in Go's shortest non-exponent form, bools as True/False.
std::string ScalarBytes(const value::Value& v);
// Its sops type name ("str", "int", "float", "bool").
const char* ScalarType(const value::Value& v);

class Gcm;
// Encrypts the scalar v under key with a fresh 32-byte nonce and aad as additional data.
Result<std::string> EncryptScalar(const value::Value& v, Gcm& key, std::string_view aad);
Result<std::string> EncryptScalar(const value::Value& v, std::string_view key,
                                  std::string_view aad);
// Decrypts an ENC[...] text to its value; a failure never shows the plaintext.
Result<value::Value> DecryptScalar(const EncValue& enc, Gcm& key, std::string_view aad);
Result<value::Value> DecryptScalar(const EncValue& enc, std::string_view key, std::string_view aad);

}  // namespace ostra::secrets::detail
