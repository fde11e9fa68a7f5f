/*
 * Wraps OpenSSL's EVP calls as functions on byte strings. Both AEADs go through aeadOn, which
 * seals or opens one message on a context: aead hands it a new context for each message, while Gcm
 * keeps one for each direction and reuses the key set in it. Algorithms are fetched on first use
 * and shared by later calls. Key agreement, key derivation and hashing have short paths of their
 * own, and the Base64 pair at the end needs no OpenSSL.
 */
#include "internal/secrets/crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <array>
#include <memory>

namespace ostra::secrets::detail {
namespace {

// Deleters for unique_ptr, so that an early return frees the OpenSSL object it leaves behind.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct CipherFree {
    void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
};
struct MdFree {
    void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};
struct KdfFree {
    void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, KdfCtxFree>;

// Each algorithm fetched once by its provider name: a legacy EVP_aes_256_gcm() or EVP_sha512()
// is looked up again by name on every initialisation. Kept to the end of the process.
const EVP_CIPHER* gcmCipher() {
    // A function-local static is initialised once, even with several threads; a fetch that fails
    // leaves null for the rest of the process.
    static const std::unique_ptr<EVP_CIPHER, CipherFree> c(
        EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    return c.get();
}
const EVP_CIPHER* chachaCipher() {
    static const std::unique_ptr<EVP_CIPHER, CipherFree> c(
        EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr));
    return c.get();
}
const EVP_MD* sha256() {
    static const std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "SHA2-256", nullptr));
    return md.get();
}
const EVP_MD* sha512() {
    static const std::unique_ptr<EVP_MD, MdFree> md(EVP_MD_fetch(nullptr, "SHA2-512", nullptr));
    return md.get();
}
EVP_KDF* hkdf() {
    static const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    return kdf.get();
}

const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// Comes as Result<void>; callers with another result type take its error() and wrap it anew.
Result<void> cryptoFailure(const char* what) {
    return fail(std::string("crypto: ") + what + " failed");
}

constexpr size_t kTag = 16;

// One AEAD pass on a context that has its cipher and key (when key is empty) or gets them;
// the IV length is set before the IV (so that GCM takes 32-byte nonces) unless the context
// has that length already.
Result<std::string> aeadOn(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, bool seal,
                           std::string_view key, std::string_view iv, std::string_view aad,
                           std::string_view in, bool setIvLen = true) {
    // The tag is the last 16 bytes of the input, so anything shorter cannot verify; without this
    // test the subtraction below would wrap.
    if (!seal && in.size() < kTag) return fail("crypto: message authentication failed");
    if (iv.empty()) return fail("crypto: empty nonce");
    std::string_view body = seal ? in : in.substr(0, in.size() - kTag);
    int len = 0;
    // The order matters: the cipher first, without key or IV, then the IV length, then key and IV,
    // which is read at that length. A null cipher or key leaves what the context already has, so a
    // reused context takes just the new IV.
    if (!ctx ||
        (cipher && EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, seal ? 1 : 0, nullptr) != 1) ||
        (setIvLen && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(iv.size()),
                                         nullptr) != 1) ||
        EVP_CipherInit_ex2(ctx, nullptr, key.empty() ? nullptr : bytes(key), bytes(iv),
                           seal ? 1 : 0, nullptr) != 1) {
        return std::unexpected(cryptoFailure("cipher setup").error());
    }
    // A null output pointer marks the input as associated data: authenticated, but giving no
    // bytes. It must go in before the body.
    if (!aad.empty() &&
        EVP_CipherUpdate(ctx, nullptr, &len, bytes(aad), static_cast<int>(aad.size())) != 1) {
        return std::unexpected(cryptoFailure("cipher").error());
    }
    std::string out(body.size() + kTag, '\0');
    int n = 0;
    if (!body.empty() &&
        EVP_CipherUpdate(ctx, bytes(out), &n, bytes(body), static_cast<int>(body.size())) != 1) {
        return std::unexpected(cryptoFailure("cipher").error());
    }
    if (!seal) {
        // As a parameter: the ctrl call would translate itself into one.
        std::array<char, kTag> tag;
        // The expected tag lies behind the body and must be set before the final call, which
        // compares it.
        in.copy(tag.data(), kTag, body.size());
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag.data(), kTag),
            OSSL_PARAM_construct_end()};
        if (EVP_CIPHER_CTX_set_params(ctx, params) != 1) {
            return std::unexpected(cryptoFailure("cipher").error());
        }
    }
    int last = 0;
    // When opening, out already holds plaintext that no tag has confirmed, so a failed check wipes
    // it before returning.
    if (EVP_CipherFinal_ex(ctx, bytes(out) + n, &last) != 1) {
        Wipe(out);
        return fail("crypto: message authentication failed");
    }
    if (seal) {
        // The tag goes right behind the ciphertext: 5 bytes of plaintext give n = 5 and last = 0,
        // so the tag starts at offset 5 and the result has 21 bytes.
        if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTag, bytes(out) + n + last) != 1) {
            return std::unexpected(cryptoFailure("cipher").error());
        }
        return out;
    }
    // Cuts off the room for the tag: 21 sealed bytes have a body of 5, out was made 21 long, and 5
    // remain.
    out.resize(static_cast<size_t>(n + last));
    return out;
}

Result<std::string> aead(const EVP_CIPHER* cipher, bool seal, std::string_view key,
                         std::string_view iv, std::string_view aad, std::string_view in) {
    // EVP reads the key through a bare pointer and takes 32 bytes from it, whatever the string
    // holds.
    if (key.size() != 32) return fail("crypto: key must be 32 bytes");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    return aeadOn(ctx.get(), cipher, seal, key, iv, aad, in);
}

}  // namespace

// Keeps its own copy of the key, which the destructor wipes; a wrong length is reported by run, at
// each use.
Gcm::Gcm(std::string_view key) : key_(key) {}
Gcm::~Gcm() {
    // Freeing a null context does nothing, so a direction that was not used needs no test.
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(seal_.ctx));
    EVP_CIPHER_CTX_free(static_cast<EVP_CIPHER_CTX*>(open_.ctx));
    Wipe(key_);
}

// Runs one message on the context of its direction. Each call changes that context, so one Gcm
// must not serve two threads at once.
Result<std::string> Gcm::run(Context& c, bool seal, std::string_view iv, std::string_view aad,
                             std::string_view in) {
    if (key_.size() != 32) return fail("crypto: key must be 32 bytes");
    // The first use sets cipher and key; later ones only the nonce, and its length when it
    // changes.
    bool first = !c.ctx;
    if (first) {
        c.ctx = EVP_CIPHER_CTX_new();
        if (!c.ctx) return std::unexpected(cryptoFailure("cipher setup").error());
    }
    auto* ctx = static_cast<EVP_CIPHER_CTX*>(c.ctx);
    // A reused context gets no cipher and no key, which keeps the key schedule of the first use.
    // The IV length is set again only when it differs from the last one: after 12-byte nonces, a
    // 32-byte one sets it and a second 32-byte one does not.
    auto out = first ? aeadOn(ctx, gcmCipher(), seal, key_, iv, aad, in)
                     : aeadOn(ctx, nullptr, seal, {}, iv, aad, in, iv.size() != c.ivLen);
    c.ivLen = iv.size();
    if (!out) {
        // In whatever state a failure left it: the next use starts afresh.
        EVP_CIPHER_CTX_free(ctx);
        // This also covers a failure before any OpenSSL call, such as an input too short for a
        // tag: on a first use the new context has no cipher yet, and the next call would take it
        // for a ready one.
        c = Context{};
    }
    return out;
}

// The caller chooses the nonce; GCM needs a different one for each message sealed under the same
// key.
Result<std::string> Gcm::Seal(std::string_view iv, std::string_view aad, std::string_view plain) {
    return run(seal_, true, iv, aad, plain);
}
Result<std::string> Gcm::Open(std::string_view iv, std::string_view aad, std::string_view sealed) {
    return run(open_, false, iv, aad, sealed);
}

Result<std::string> RandomBytes(size_t n) {
    std::string out(n, '\0');
    if (RAND_bytes(bytes(out), static_cast<int>(n)) != 1)
        return std::unexpected(cryptoFailure("random").error());
    return out;
}

// OpenSSL works out the public half when it loads the private one, so reading it back is enough. A
// private key of the wrong length gives a null key and ends in the error below.
Result<std::string> X25519Public(std::string_view priv) {
    Pkey key(EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, bytes(priv), priv.size()));
    std::string out(32, '\0');
    size_t len = out.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), bytes(out), &len) != 1 || len != 32) {
        return std::unexpected(cryptoFailure("X25519").error());
    }
    return out;
}

namespace {

// The key pair from both halves: from the private key alone, OpenSSL computes the public one.
Pkey x25519Pair(std::string_view priv, std::string_view pub) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "X25519", nullptr));
    // The parameters only point at the caller's bytes, so both views must last until the import is
    // done. The const_casts serve the constructor's signature.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PRIV_KEY, const_cast<char*>(priv.data()),
                                          priv.size()),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<char*>(pub.data()),
                                          pub.size()),
        OSSL_PARAM_construct_end()};
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_KEYPAIR, params) != 1) {
        return nullptr;
    }
    return Pkey(key);
}

}  // namespace

Result<std::string> X25519(std::string_view priv, std::string_view pub, std::string_view ownPub) {
    // The shortcut needs both halves at 32 bytes; otherwise the pair is built from the private key
    // alone.
    Pkey key(ownPub.size() == 32 && priv.size() == 32
                 ? x25519Pair(priv, ownPub)
                 : Pkey(EVP_PKEY_new_raw_private_key_ex(nullptr, "X25519", nullptr, bytes(priv),
                                                        priv.size())));
    Pkey peer(EVP_PKEY_new_raw_public_key_ex(nullptr, "X25519", nullptr, bytes(pub), pub.size()));
    if (!key || !peer) return std::unexpected(cryptoFailure("X25519").error());
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    std::string out(32, '\0');
    // Goes in as the room in out and comes back as the bytes written, which must be 32.
    size_t len = out.size();
    // A low-order peer key gives an all-zero secret, which OpenSSL refuses here.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), bytes(out), &len) != 1 || len != 32) {
        return std::unexpected(cryptoFailure("X25519").error());
    }
    return out;
}

Result<std::string> Hkdf(std::string_view ikm, std::string_view salt, std::string_view info,
                         size_t length) {
    static const unsigned char kZeros[32] = {};
    std::string_view s =
        salt.empty() ? std::string_view(reinterpret_cast<const char*>(kZeros), 32) : salt;
    // An array because the parameter takes a non-const pointer; length 0 lets OpenSSL measure the
    // string.
    char digest[] = "SHA2-256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_octet_string(
                               OSSL_KDF_PARAM_KEY, const_cast<char*>(ikm.data()), ikm.size()),
                           OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT,
                                                             const_cast<char*>(s.data()), s.size()),
                           OSSL_PARAM_construct_octet_string(
                               OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
                           OSSL_PARAM_construct_end()};
    // The parameters go straight into the derive call, so the context needs no setup of its own; a
    // failed fetch leaves ctx null and ends in the same error.
    KdfCtx ctx(hkdf() ? EVP_KDF_CTX_new(hkdf()) : nullptr);
    std::string out(length, '\0');
    if (!ctx || EVP_KDF_derive(ctx.get(), bytes(out), length, params) != 1) {
        return std::unexpected(cryptoFailure("HKDF").error());
    }
    return out;
}

std::string HmacSha256(std::string_view key, std::string_view data) {
    std::string out(32, '\0');
    unsigned int len = 32;
    HMAC(sha256(), key.data(), static_cast<int>(key.size()), bytes(data), data.size(), bytes(out),
         &len);
    return out;
}

Result<std::string> ChaChaSeal(std::string_view key, std::string_view nonce,
                               std::string_view plain) {
    return aead(chachaCipher(), true, key, nonce, {}, plain);
}
Result<std::string> ChaChaOpen(std::string_view key, std::string_view nonce,
                               std::string_view sealed) {
    return aead(chachaCipher(), false, key, nonce, {}, sealed);
}
Sha512::Sha512() : ctx_(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex2(static_cast<EVP_MD_CTX*>(ctx_), sha512(), nullptr);
}
Sha512::~Sha512() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }
// Calls join up without a separator: "ab" and then "c" hash as "abc".
void Sha512::Update(std::string_view data) {
    if (!data.empty()) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data.data(), data.size());
}
std::string Sha512::HexUpper() {
    // Finishes the digest, so it is called once, after the last Update.
    unsigned char md[64];
    unsigned int len = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len);
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(size_t{len} * 2);
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[md[i] >> 4];
        out += kHex[md[i] & 15];
    }
    return out;
}

void Wipe(std::string& s) {
    // OPENSSL_cleanse is a write the compiler will not drop, as it may a plain memset. It must
    // come before clear, which sets the size to 0.
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string Base64(std::string_view in, bool padded) {
    std::string out;
    // Exact when padded: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((in.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= in.size(); i += 3) {
        uint32_t v =
            uint32_t(uint8_t(in[i])) << 16 | uint32_t(uint8_t(in[i + 1])) << 8 | uint8_t(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
    }
    size_t rest = in.size() - i;
    if (rest > 0) {
        // The one or two bytes left sit at the top of the 24 bits, with zeros behind. "M" (0x4D)
        // gives the indexes 19 and 16, so TQ, and then == when padded.
        uint32_t v =
            uint32_t(uint8_t(in[i])) << 16 | (rest == 2 ? uint32_t(uint8_t(in[i + 1])) << 8 : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        if (rest == 2) out += kAlphabet[(v >> 6) & 63];
        if (padded) out.append(3 - rest, '=');
    }
    return out;
}

Result<std::string> FromBase64(std::string_view in, bool padded, bool strict) {
    static const auto kTable = [] {
        // Maps a byte to its 6-bit value, or to -1 outside the alphabet. '=' is outside too, so
        // padding anywhere but at the end is refused.
        std::array<int, 256> t{};
        t.fill(-1);
        for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
        return t;
    }();
    auto bad = [] { return fail("illegal base64 data"); };
    if (padded) {
        if (in.size() % 4 != 0) return bad();
        // At most two '=' are taken off; a third stays in the text and fails the table lookup.
        size_t pad = 0;
        while (pad < 2 && pad < in.size() && in[in.size() - 1 - pad] == '=') ++pad;
        in.remove_suffix(pad);
        if (pad > 0 && in.size() % 4 == 0) return bad();
    }
    // A single character left over holds just 6 bits, too few for a byte.
    if (in.size() % 4 == 1) return bad();
    std::string out(in.size() * 3 / 4, '\0');
    size_t o = 0, i = 0;
    for (; i + 4 <= in.size(); i += 4) {
        int a = kTable[uint8_t(in[i])], b = kTable[uint8_t(in[i + 1])],
            c = kTable[uint8_t(in[i + 2])], d = kTable[uint8_t(in[i + 3])];
        // -1 has all its bits set, so the OR is negative as soon as one of the four is illegal.
        if ((a | b | c | d) < 0) return bad();
        uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6 | uint32_t(d);
        out[o++] = static_cast<char>(v >> 16);
        out[o++] = static_cast<char>(v >> 8);
        out[o++] = static_cast<char>(v);
    }
    size_t rest = in.size() - i;
    if (rest > 0) {
        int a = kTable[uint8_t(in[i])], b = kTable[uint8_t(in[i + 1])];
        int c = rest == 3 ? kTable[uint8_t(in[i + 2])] : 0;
        if ((a | b | c) < 0) return bad();
        // Two characters carry 12 bits for one byte, three carry 18 for two. TQ gives 0x4D0000 and
        // passes; TR gives 0x4D1000, which strict refuses and lenient decoding reads as "M" too.
        uint32_t v = uint32_t(a) << 18 | uint32_t(b) << 12 | uint32_t(c) << 6;
        // Strict: the bits past the data in the last character are zero.
        if (strict && (rest == 2 ? (v & 0xFFFF) : (v & 0xFF)) != 0) return bad();
        out[o++] = static_cast<char>(v >> 16);
        if (rest == 3) out[o++] = static_cast<char>(v >> 8);
    }
    out.resize(o);
    return out;
}

}  // namespace ostra::secrets::detail
