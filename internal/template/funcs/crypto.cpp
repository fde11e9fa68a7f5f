// Password hashing (bcrypt, htpasswd), deterministic passwords (derivePassword) and
// symmetric encryption (encryptAES/decryptAES, AES-256-CBC as the function library writes it).
#include <crypt.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "internal/base/errno.hpp"
#include "internal/template/funcs/encoding.hpp"
#include "internal/template/funcs/library.hpp"
#include "internal/template/funcs/random.hpp"

namespace ostra::tmpl::funcs {

namespace {

using Args = std::span<const Value>;

// Hashes at cost 10 with a new salt for each call, so the same input gives different text every
// time. Failures come back as ordinary text in place of the hash, and the template sees no error.
std::string bcryptHash(const std::string& input) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    // The null random buffer tells libcrypt to draw the salt bytes from the system itself.
    if (!crypt_gensalt_rn("$2a$", 10, nullptr, 0, salt, sizeof salt)) {
        return "failed to encrypt string with bcrypt: " + base::ErrnoText(errno);
    }
    crypt_data data{};
    const char* hash = crypt_r(input.c_str(), salt, &data);
    // libcrypt can report failure by a null pointer or by a string that starts with '*', so both
    // are tested. The hash lives inside data, and returning std::string copies it out before data
    // goes away.
    if (!hash || hash[0] == '*') return "failed to encrypt string with bcrypt: crypt failed";
    return hash;
}

// Template lists by password type, where each letter names a character class in templateChars. The
// order and number of entries are part of the scheme, because a byte modulo the list size picks
// one; reordering them changes the passwords users get. A template may have at most 31 letters, as
// one of the 32 HMAC bytes goes to choosing it.
const std::map<std::string, std::vector<std::string>, std::less<>>& passwordTemplates() {
    static const std::map<std::string, std::vector<std::string>, std::less<>> t = {
        {"maximum", {"anoxxxxxxxxxxxxxxxxx", "axxxxxxxxxxxxxxxxxno"}},
        {"long",
         {"CvcvnoCvcvCvcv", "CvcvCvcvnoCvcv", "CvcvCvcvCvcvno", "CvccnoCvcvCvcv", "CvccCvcvnoCvcv",
          "CvccCvcvCvcvno", "CvcvnoCvccCvcv", "CvcvCvccnoCvcv", "CvcvCvccCvcvno", "CvcvnoCvcvCvcc",
          "CvcvCvcvnoCvcc", "CvcvCvcvCvccno", "CvccnoCvccCvcv", "CvccCvccnoCvcv", "CvccCvccCvcvno",
          "CvcvnoCvccCvcc", "CvcvCvccnoCvcc", "CvcvCvccCvccno", "CvccnoCvcvCvcc", "CvccCvcvnoCvcc",
          "CvccCvcvCvccno"}},
        {"medium", {"CvcnoCvc", "CvcCvcno"}},
        {"short", {"Cvcn"}},
        {"basic", {"aaanaaan", "aannaaan", "aaannaaa"}},
        {"pin", {"nnnn"}},
    };
    return t;
}

// Both the order and the length of these strings decide which character a byte selects, so they
// must stay exactly as they are. A letter without a class yields an empty view, which
// derivePassword cannot index, so a new template letter needs a case here.
std::string_view templateChars(char c) {
    switch (c) {
        case 'V': return "AEIOU";
        case 'C': return "BCDFGHJKLMNPQRSTVWXYZ";
        case 'v': return "aeiou";
        case 'c': return "bcdfghjklmnpqrstvwxyz";
        case 'A': return "AEIOUBCDFGHJKLMNPQRSTVWXYZ";
        case 'a': return "AEIOUaeiouBCDFGHJKLMNPQRSTVWXYZbcdfghjklmnpqrstvwxyz";
        case 'n': return "0123456789";
        case 'o': return "@&%?,=[]_:-+*$#!'^~;()/.";
        case 'x': return "AEIOUaeiouBCDFGHJKLMNPQRSTVWXYZbcdfghjklmnpqrstvwxyz0123456789!@#$%^&*()";
        default: return "";
    }
}

// Appends four bytes, highest first, whatever the machine's byte order: 258 becomes 00 00 01 02.
void appendBE32(std::string& s, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s += char(v >> shift);
}

// The master-password scheme: scrypt(password, seed+user) keys an HMAC over seed+site+counter,
// whose bytes pick a template and its characters.
std::string derivePassword(uint32_t counter, const std::string& type, const std::string& password,
                           const std::string& user, const std::string& site) {
    const auto& all = passwordTemplates();
    auto it = all.find(type);
    if (it == all.end()) return "cannot find password template " + type;
    const std::string seed = "com.lyndir.masterpassword";
    std::string salt = seed;
    // The length counts bytes, not characters, so a user name with accented UTF-8 letters counts
    // more than it shows.
    appendBE32(salt, uint32_t(user.size()));
    salt += user;
    unsigned char key[64];
    // With N 32768 and r 8, scrypt needs slightly more than 32 MiB of working memory, so the 64
    // MiB cap leaves room. Changing any cost parameter changes the key and with it every derived
    // password.
    if (EVP_PBE_scrypt(password.data(), password.size(),
                       reinterpret_cast<const unsigned char*>(salt.data()), salt.size(), 32768, 8,
                       2, uint64_t(64) << 20, key, sizeof key) != 1) {
        return "failed to derive password: scrypt failed";
    }
    std::string msg = seed;
    appendBE32(msg, uint32_t(site.size()));
    msg += site;
    appendBE32(msg, counter);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    HMAC(EVP_sha256(), key, sizeof key, reinterpret_cast<const unsigned char*>(msg.data()),
         msg.size(), mac, &macLen);
    // Byte 0 picks the template and byte i + 1 picks the character for letter i. For "pin" there
    // is one template, "nnnn", so byte 0 has no effect, and a byte 1 of 27 gives 27 % 10 = 7, the
    // digit '7'.
    const std::string& tmpl = it->second[mac[0] % it->second.size()];
    std::string out;
    for (size_t i = 0; i < tmpl.size(); ++i) {
        std::string_view chars = templateChars(tmpl[i]);
        out += chars[mac[i + 1] % chars.size()];
    }
    return out;
}

// Uses the password bytes directly as the key: "abc" becomes those three bytes and 29 zeros, and
// bytes after the 32nd are dropped. Encryption and decryption must both go through here to agree
// on the key.
std::array<unsigned char, 32> aesKey(const std::string& password) {
    std::array<unsigned char, 32> key{};
    std::memcpy(key.data(), password.data(), std::min(password.size(), key.size()));
    return key;
}

// Runs one whole CBC pass in either direction. OpenSSL's own padding is switched off, so the input
// must be a multiple of 16 bytes; encryptAES pads to that and decryptAES checks for it.
Result<std::string> aesCbc(bool encrypt, const std::array<unsigned char, 32>& key,
                           const unsigned char* iv, const std::string& in) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) return fail("crypto/aes: out of memory");
    std::string out(in.size() + 16, '\0');
    int n = 0, m = 0;
    // The calls depend on each other's order, and the chain stops at the first failure. The
    // context is freed before ok is examined, so success and failure both release it.
    bool ok =
        EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
        EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                         reinterpret_cast<const unsigned char*>(in.data()), int(in.size())) == 1 &&
        EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return fail("crypto/cipher: AES-CBC failed");
    out.resize(size_t(n + m));
    return out;
}

Result<Value> encryptAES(const std::string& password, const std::string& plaintext) {
    if (plaintext.empty()) return Value::String("");
    // Base64 adds a third, so 32 MiB of text grows to about 43 MiB and stays below the result
    // limit.
    if (plaintext.size() > kMaxResultBytes / 2)
        return fail("encryptAES: text is larger than 32 MiB");
    std::string content = plaintext;
    // Padding is always added, and each padding byte holds the padding length: 5 bytes of text get
    // 11 bytes of value 11, and 16 bytes get a full extra block of 16s. That lets decryptAES find
    // the end from the last byte alone.
    size_t padding = 16 - content.size() % 16;
    content.append(padding, char(padding));
    unsigned char iv[16];
    RandomFill(iv, sizeof iv);
    std::string ct = OSTRA_TRY(aesCbc(true, aesKey(password), iv, content));
    // The random IV goes in front of the ciphertext, because decryptAES reads it back from the
    // first 16 bytes.
    return Value::String(Base64Encode(std::string(reinterpret_cast<char*>(iv), 16) + ct));
}

// Go's behaviour, panics included: the padding is trusted, not checked.
Result<Value> decryptAES(const std::string& password, const std::string& crypt64) {
    if (crypt64.empty()) return Value::String("");
    std::string crypt = OSTRA_TRY(Base64Decode(crypt64));
    if (crypt.size() < 16) {
        return fail("runtime error: slice bounds out of range [:16] with capacity " +
                    std::to_string(crypt.size()));
    }
    std::string body = crypt.substr(16);
    if (body.size() % 16 != 0) return fail("crypto/cipher: input not full blocks");
    // Input holding just the IV passes the two checks above with an empty body. It must stop here,
    // since back() on an empty string is undefined.
    if (body.empty()) return fail("runtime error: index out of range [-1]");
    std::string plain = OSTRA_TRY(aesCbc(
        false, aesKey(password), reinterpret_cast<const unsigned char*>(crypt.data()), body));
    // The last byte says how much to cut: 16 bytes ending in 11 leave 5. The uint8_t cast keeps
    // bytes above 127 positive, so a final 200 gives 16 - 200 = -184 and the error below.
    int64_t end = int64_t(plain.size()) - uint8_t(plain.back());
    if (end < 0)
        return fail("runtime error: slice bounds out of range [:" + std::to_string(end) + "]");
    plain.resize(size_t(end));
    return Value::String(std::move(plain));
}

}  // namespace

void registerCrypto(FuncTable& table) {
    using value::types::String;
    Define(table, "bcrypt", {String},
           [](Args a) -> Result<Value> { return Value::String(bcryptHash(a[0].AsString())); });
    Define(table, "htpasswd", {String, String}, [](Args a) -> Result<Value> {
        const std::string& user = a[0].AsString();
        // A colon separates name and hash in an htpasswd entry, so a name containing one cannot be
        // written. The refusal is returned as text, not as an error.
        if (user.find(':') != std::string::npos) return Value::String("invalid username: " + user);
        return Value::String(user + ":" + bcryptHash(a[1].AsString()));
    });
    Define(
        table, "derivePassword", {value::types::Uint32, String, String, String, String},
        [](Args a) -> Result<Value> {
            return Value::String(derivePassword(uint32_t(a[0].AsUint()), a[1].AsString(),
                                                a[2].AsString(), a[3].AsString(), a[4].AsString()));
        });
    // The AES functions are registered as returning an error, so their failures can reach the
    // template, unlike the functions above that put failure messages in the text.
    Define(table, "encryptAES", {String, String}, {.returnsError = true},
           [](Args a) { return encryptAES(a[0].AsString(), a[1].AsString()); });
    Define(table, "decryptAES", {String, String}, {.returnsError = true},
           [](Args a) { return decryptAES(a[0].AsString(), a[1].AsString()); });
}

}  // namespace ostra::tmpl::funcs
