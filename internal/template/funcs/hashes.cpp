// sha1sum, sha256sum (lower-case hex), adler32sum (decimal).
#include <openssl/evp.h>
#include <zlib.h>

#include <string>

#include "internal/template/funcs/library.hpp"

namespace ostra::tmpl::funcs {

namespace {

// Hashes the whole input in one call and writes each digest byte as two digits, high half first:
// 0xA7 gives "a7". The buffer fits the largest OpenSSL digest and len says how much was filled: 20
// bytes for SHA-1, so 40 characters.
std::string hexDigest(const EVP_MD* md, const std::string& in) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(in.data(), in.size(), digest, &len, md, nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace

void registerHashes(FuncTable& table) {
    using value::types::String;
    Define(table, "sha1sum", {String}, [](std::span<const Value> a) -> Result<Value> {
        return Value::String(hexDigest(EVP_sha1(), a[0].AsString()));
    });
    Define(table, "sha256sum", {String}, [](std::span<const Value> a) -> Result<Value> {
        return Value::String(hexDigest(EVP_sha256(), a[0].AsString()));
    });
    Define(table, "adler32sum", {String}, [](std::span<const Value> a) -> Result<Value> {
        const std::string& s = a[0].AsString();
        // With a null buffer adler32 returns its starting value, 1, so empty text gives "1".
        uLong sum = adler32(0L, Z_NULL, 0);
        // zlib takes the length as uInt: feed large inputs in pieces.
        for (size_t off = 0; off < s.size();) {
            // The running sum goes back into each call, so the pieces give the same result as one
            // pass.
            size_t n = std::min<size_t>(s.size() - off, 1u << 30);
            sum = adler32(sum, reinterpret_cast<const Bytef*>(s.data() + off), uInt(n));
            off += n;
        }
        return Value::String(std::to_string(sum));
    });
}

}  // namespace ostra::tmpl::funcs
