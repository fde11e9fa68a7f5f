// Private keys (genPrivateKey) and X.509 certificates (genCA, genSelfSignedCert,
// genSignedCert, their WithKey forms, buildCustomCert), laid out as the function library
// writes them: PKCS#1/SEC 1/DSA key blocks (PKCS#8 for Ed25519), 128-bit random serials,
// CN-only subjects, server and client auth.
#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/template/funcs/encoding.hpp"
#include "internal/template/funcs/library.hpp"

namespace ostra::tmpl::funcs {

namespace {

using Args = std::span<const Value>;
namespace types = value::types;

// These deleters let Pkey, Cert and Ctx release their OpenSSL objects on every early return below.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Reports the oldest queued error and drops the rest. OpenSSL keeps the queue per thread, so
// entries left behind would turn up in the message of a later, unrelated failure.
std::string opensslError() {
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (!e) return "unknown error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// Wraps the base64 text at 64 characters. 100 bytes of DER become 136 characters, written as lines
// of 64, 64 and 8.
std::string pemEncode(const std::string& type, const std::string& der) {
    std::string b64 = Base64Encode(der);
    std::string out = "-----BEGIN " + type + "-----\n";
    for (size_t i = 0; i < b64.size(); i += 64) out += b64.substr(i, 64) + "\n";
    return out + "-----END " + type + "-----\n";
}

struct PemBlock {
    std::string type, bytes;
};

// The first PEM block of the text, headers skipped; nullopt when there is none.
std::optional<PemBlock> pemDecode(std::string_view data) {
    size_t start = 0;
    while (true) {
        size_t at = data.find("-----BEGIN ", start);
        if (at == std::string_view::npos) return std::nullopt;
        // A marker counts only at the start of the text or of a line; one in the middle of a line
        // is passed over and the search goes on.
        if (at != 0 && data[at - 1] != '\n') {
            start = at + 1;
            continue;
        }
        // 11 is the length of "-----BEGIN ".
        size_t typeStart = at + 11;
        size_t lineEnd = data.find('\n', typeStart);
        if (lineEnd == std::string_view::npos) return std::nullopt;
        std::string_view line = data.substr(typeStart, lineEnd - typeStart);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The rest of the line must be the type and five closing dashes. If not, this is no block
        // and the search resumes at the end of the line.
        if (line.size() < 5 || line.substr(line.size() - 5) != "-----") {
            start = lineEnd;
            continue;
        }
        std::string type(line.substr(0, line.size() - 5));
        // The END marker must repeat the type. A block without one ends the search with nullopt,
        // as does a body that is not valid base64; later blocks are not tried.
        std::string endMarker = "-----END " + type + "-----";
        size_t end = data.find(endMarker, lineEnd);
        if (end == std::string_view::npos) return std::nullopt;
        // The search for the marker began at the newline, so end is at least lineEnd + 1 and the
        // length cannot go below zero.
        std::string_view body = data.substr(lineEnd + 1, end - lineEnd - 1);
        // Optional "Key: value" headers end at a blank line.
        if (size_t nl = body.find('\n'); nl != std::string_view::npos &&
                                         body.substr(0, nl).find(':') != std::string_view::npos) {
            size_t blank = body.find("\n\n");
            body = blank == std::string_view::npos ? std::string_view() : body.substr(blank + 2);
        }
        std::string compact;
        for (char c : body) {
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') compact += c;
        }
        auto bytes = Base64Decode(compact);
        if (!bytes) return std::nullopt;
        return PemBlock{std::move(type), std::move(*bytes)};
    }
}

// Returns the DER in the key type's own format, or in PKCS#8 where OpenSSL has no such format, as
// for Ed25519. Returns an empty string on failure. With buf null, OpenSSL allocates the output, so
// it is copied and then released with OPENSSL_free.
std::string derOfKey(EVP_PKEY* key) {
    unsigned char* buf = nullptr;
    int n = i2d_PrivateKey(key, &buf);
    if (n <= 0) return "";
    std::string out(reinterpret_cast<char*>(buf), size_t(n));
    OPENSSL_free(buf);
    return out;
}

// Ed25519 goes as PKCS#8 "PRIVATE KEY"; the others in their own formats.
std::string pemOfKey(EVP_PKEY* key) {
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA: return pemEncode("RSA PRIVATE KEY", derOfKey(key));
        case EVP_PKEY_EC: return pemEncode("EC PRIVATE KEY", derOfKey(key));
        case EVP_PKEY_DSA: return pemEncode("DSA PRIVATE KEY", derOfKey(key));
        default: return pemEncode("PRIVATE KEY", derOfKey(key));
    }
}

// Makes a key for genPrivateKey. An empty type means RSA with 4096 bits; "ecdsa" uses curve P-256.
// DSA takes two steps, since its domain parameters must exist before a key can be made from them.
Result<Pkey> generate(const std::string& type) {
    EVP_PKEY* key = nullptr;
    if (type.empty() || type == "rsa") {
        // The bit count goes through a variadic call that reads a size_t, so the cast is needed; a
        // plain int would have the wrong width.
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(4096));
    } else if (type == "ecdsa") {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    } else if (type == "ed25519") {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    } else if (type == "dsa") {
        Ctx pctx(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
        EVP_PKEY* params = nullptr;
        if (!pctx || EVP_PKEY_paramgen_init(pctx.get()) != 1 ||
            EVP_PKEY_CTX_set_dsa_paramgen_bits(pctx.get(), 2048) != 1 ||
            EVP_PKEY_CTX_set_dsa_paramgen_q_bits(pctx.get(), 256) != 1 ||
            EVP_PKEY_paramgen(pctx.get(), &params) != 1) {
            return fail("failed to generate dsa params: " + opensslError());
        }
        // Owned at once, so the parameters are released whether or not key generation succeeds.
        Pkey p(params);
        Ctx kctx(EVP_PKEY_CTX_new_from_pkey(nullptr, p.get(), nullptr));
        if (!kctx || EVP_PKEY_keygen_init(kctx.get()) != 1 ||
            EVP_PKEY_keygen(kctx.get(), &key) != 1)
            key = nullptr;
    } else {
        return fail("Unknown type " + type);
    }
    if (!key) return fail("failed to generate private key: " + opensslError());
    return Pkey(key);
}

// Reads the first PEM block and picks the decoder by its label: "PRIVATE KEY" is PKCS#8, while
// "RSA", "EC" and "DSA" in front of it select that type's own format. This accepts each form that
// pemOfKey writes for the types generate can make.
Result<Pkey> parsePrivateKeyPem(const std::string& text) {
    auto block = pemDecode(text);
    if (!block) return fail("no PEM data in input");
    // The d2i functions advance the pointer they are given, so they work on this separate one;
    // block must stay alive while they read.
    const auto* p = reinterpret_cast<const unsigned char*>(block->bytes.data());
    long n = long(block->bytes.size());
    if (block->type == "PRIVATE KEY") {
        PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, n);
        EVP_PKEY* key = info ? EVP_PKCS82PKEY(info) : nullptr;
        // The key does not depend on info, so info is freed on success and failure alike; freeing
        // null does nothing.
        PKCS8_PRIV_KEY_INFO_free(info);
        if (!key) {
            // The message is fixed, so OpenSSL's own reasons are discarded here and cannot leak
            // into a later opensslError().
            ERR_clear_error();
            return fail("decoding PEM as PKCS#8: x509: failed to parse private key");
        }
        return Pkey(key);
    }
    // The leading space matters: it leaves the bare type name in kind, so "EC PRIVATE KEY" gives
    // "EC". A label such as "CERTIFICATE" fails the suffix test, whereas "ENCRYPTED PRIVATE KEY"
    // passes it and is refused below as an invalid type.
    const std::string suffix = " PRIVATE KEY";
    if (block->type.size() < suffix.size() ||
        block->type.compare(block->type.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return fail("no private key data in PEM block of type " + block->type);
    }
    std::string kind = block->type.substr(0, block->type.size() - suffix.size());
    int id = kind == "RSA"   ? EVP_PKEY_RSA
             : kind == "EC"  ? EVP_PKEY_EC
             : kind == "DSA" ? EVP_PKEY_DSA
                             : 0;
    if (!id) return fail("invalid private key type " + block->type);
    EVP_PKEY* key = d2i_PrivateKey(id, nullptr, &p, n);
    if (!key) {
        ERR_clear_error();
        static const char* const why[] = {"x509: failed to parse private key",
                                          "x509: failed to parse EC private key",
                                          "asn1: structure error"};
        return fail("parsing " + kind + " private key from PEM: " +
                    why[id == EVP_PKEY_RSA  ? 0
                        : id == EVP_PKEY_EC ? 1
                                            : 2]);
    }
    return Pkey(key);
}

// The what argument only goes into the error text, where it names the bytes that could not be
// parsed.
Result<Cert> parseCertPem(const std::string& text, const std::string& what) {
    auto block = pemDecode(text);
    if (!block) return fail("unable to decode certificate");
    const auto* p = reinterpret_cast<const unsigned char*>(block->bytes.data());
    X509* cert = d2i_X509(nullptr, &p, long(block->bytes.size()));
    // Go's words for DER that is not a certificate; OpenSSL's reasons are finer but differ.
    if (!cert) {
        ERR_clear_error();
        return fail("error parsing certificate: " + what + ": x509: malformed certificate");
    }
    return Cert(cert);
}

// ---- the certificate value ----

class CertificateObject final : public value::Object {
public:
    CertificateObject(std::string cert, std::string key)
        : cert_(Value::String(std::move(cert))), key_(Value::String(std::move(key))) {}
    // Prints both PEM texts in braces with a space between, the way Go prints a struct.
    std::string String() const override {
        return "{" + cert_.AsString() + " " + key_.AsString() + "}";
    }
    // Gives templates access to .Cert and .Key. The pointers refer to members, so they are valid
    // only as long as the object; any other name yields null.
    const Value* Field(std::string_view name) const override {
        if (name == "Cert") return &cert_;
        if (name == "Key") return &key_;
        return nullptr;
    }

private:
    Value cert_, key_;
};

// Created once and then reused, so the values from makeCertificate and the parameter lists of
// genSignedCert and genSignedCertWithKey share one type pointer.
const value::Type* CertificateType() {
    static const value::Type* t = value::types::Named("sprig.certificate", value::GoKind::Struct);
    return t;
}

Value makeCertificate(std::string cert, std::string key) {
    return Value::MakeObject(std::make_shared<CertificateObject>(std::move(cert), std::move(key)),
                             CertificateType());
}

// Reads a text field from a certificate value, giving an empty string when the value is no object
// or lacks the field. signedWithKey needs no check of its own: an empty string holds no PEM block,
// so parsing it fails with an error.
std::string certField(const Value& v, const char* name) {
    if (!v.IsObject() || !v.AsObject()) return "";
    const Value* f = v.AsObject()->Field(name);
    return f && f->IsString() ? f->AsString() : "";
}

// ---- building certificates ----

struct Template {
    std::string cn;
    std::vector<std::string> ipBytes;  // 4 or 16 bytes each
    std::vector<std::string> dns;
    int64_t days = 0;
    bool isCA = false;
};

// Turns address texts into the raw network-order bytes that a certificate stores. A value that is
// not a list counts as no addresses, which caWithKey relies on; an item that is not a string or
// not an address is an error.
Result<std::vector<std::string>> netIPs(const Value& list) {
    std::vector<std::string> out;
    const value::List* l = list.IsList() ? list.AsList() : nullptr;
    if (!l) return out;
    for (const Value& ip : l->items) {
        if (!ip.IsString())
            return fail("error parsing ip: " + value::FormatDefault(ip) + " is not a string");
        unsigned char buf[16];
        const std::string& s = ip.AsString();
        if (inet_pton(AF_INET, s.c_str(), buf) == 1) {
            out.emplace_back(reinterpret_cast<char*>(buf), 4);
        } else if (s.find('%') == std::string::npos && inet_pton(AF_INET6, s.c_str(), buf) == 1) {
            static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
            bool v4 = std::memcmp(buf, mapped, 12) == 0;  // written as IPv4, as Go does
            out.emplace_back(reinterpret_cast<char*>(v4 ? buf + 12 : buf), v4 ? 4 : 16);
        } else {
            return fail("error parsing ip: " + s);
        }
    }
    return out;
}

// Follows netIPs in treating a value that is not a list as empty and a non-string item as an
// error. The names themselves are copied as given.
Result<std::vector<std::string>> dnsNames(const Value& list) {
    std::vector<std::string> out;
    const value::List* l = list.IsList() ? list.AsList() : nullptr;
    if (!l) return out;
    for (const Value& d : l->items) {
        if (!d.IsString()) {
            return fail("error processing alternate dns name: " + value::FormatDefault(d) +
                        " is not a string");
        }
        out.push_back(d.AsString());
    }
    return out;
}

// Gathers the inputs shared by all certificates and stops at the first bad address or name. isCA
// stays false; caWithKey sets it afterwards.
Result<Template> baseTemplate(const std::string& cn, const Value& ips, const Value& dns,
                              int64_t days) {
    Template t;
    t.cn = cn;
    t.ipBytes = OSTRA_TRY(netIPs(ips));
    t.dns = OSTRA_TRY(dnsNames(dns));
    t.days = days;
    return t;
}

// ASN.1 PrintableString when the text fits it (Go's rule, which allows '*' and '&'), else
// UTF8String.
int stringType(const std::string& s) {
    for (char c : s) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  std::string_view(" '()+,-./:=?*&").find(c) != std::string_view::npos;
        if (!ok) return V_ASN1_UTF8STRING;
    }
    return V_ASN1_PRINTABLESTRING;
}

// Encodes data as the extension nid and appends it, so extensions appear in the order of the
// calls. data must be the OpenSSL structure that belongs to nid, as the void pointer hides a
// mismatch from the compiler. X509_add_ext stores a copy, so ext is freed here and the caller
// still owns data.
bool addExt(X509* x, int nid, bool critical, void* data) {
    X509_EXTENSION* ext = X509V3_EXT_i2d(nid, critical ? 1 : 0, data);
    if (!ext) return false;
    bool ok = X509_add_ext(x, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// The key identifier is the SHA-1 hash of the public key bits alone, without the algorithm header,
// 20 bytes long.
Result<std::string> skidOf(EVP_PKEY* key) {
    X509_PUBKEY* pub = nullptr;
    if (X509_PUBKEY_set(&pub, key) != 1) return fail(opensslError());
    const unsigned char* bits = nullptr;
    int len = 0;
    X509_PUBKEY_get0_param(nullptr, &bits, &len, nullptr, pub);
    unsigned char md[20];
    unsigned int mdLen = 0;
    EVP_Digest(bits, size_t(len), md, &mdLen, EVP_sha1(), nullptr);
    // Freed only after hashing, because bits points into pub.
    X509_PUBKEY_free(pub);
    return std::string(reinterpret_cast<char*>(md), mdLen);
}

// Returns an empty string when the certificate has no key identifier, and buildCert then leaves
// out the authority key identifier. The data belongs to cert and is copied.
Result<std::string> subjectKeyIdOf(X509* cert) {
    const ASN1_OCTET_STRING* id = X509_get0_subject_key_id(cert);
    if (!id) return std::string();
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(id)),
                       size_t(ASN1_STRING_length(id)));
}

// Builds a certificate for signee's public key, signs it with signer and returns it as PEM. A null
// parent means self-signed: the subject doubles as the issuer. Extension failures gather in ok and
// are reported together before signing.
Result<std::string> buildCert(const Template& t, EVP_PKEY* signee, X509* parent, EVP_PKEY* signer) {
    auto err = [](const std::string& m) { return fail("error creating certificate: " + m); };
    int signerType = EVP_PKEY_get_base_id(signer);
    // A DSA key can be read and generated but not used here, neither for signing nor as the
    // certified key.
    if (signerType != EVP_PKEY_RSA && signerType != EVP_PKEY_EC && signerType != EVP_PKEY_ED25519) {
        return err("x509: certificate private key does not implement crypto.Signer");
    }
    int signeeType = EVP_PKEY_get_base_id(signee);
    if (signeeType == EVP_PKEY_DSA) return err("x509: unsupported public key type: *dsa.PublicKey");

    Cert x(X509_new());
    if (!x) return err(opensslError());
    // The field counts from zero, so 2 stands for version 3, the version that allows extensions.
    X509_set_version(x.get(), 2);

    unsigned char serialBytes[16];
    if (RAND_bytes(serialBytes, sizeof serialBytes) != 1) return err(opensslError());
    // The bytes are read as an unsigned number, so the serial is never negative; when the top bit
    // is set, DER puts a zero byte in front.
    BIGNUM* bn = BN_bin2bn(serialBytes, sizeof serialBytes, nullptr);
    ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
    BN_free(bn);
    X509_set_serialNumber(x.get(), serial);
    ASN1_INTEGER_free(serial);

    X509_NAME* subject = X509_NAME_new();
    // An empty name leaves the subject without entries, which in turn makes the alternative names
    // critical further down.
    if (!t.cn.empty()) {
        X509_NAME_add_entry_by_NID(subject, NID_commonName, stringType(t.cn),
                                   reinterpret_cast<const unsigned char*>(t.cn.data()),
                                   int(t.cn.size()), -1, 0);
    }
    X509_set_subject_name(x.get(), subject);
    X509_set_issuer_name(x.get(), parent ? X509_get_subject_name(parent) : subject);
    // A parent whose subject equals the new one also counts as self-issued, so a certificate for
    // "foo" signed by a CA named "foo" gets no authority key identifier. The comparison has to
    // come before subject is freed; the certificate holds its own copies of both names.
    bool selfIssued = !parent || X509_NAME_cmp(X509_get_subject_name(parent), subject) == 0;
    X509_NAME_free(subject);

    // NotAfter is now + days*24h in nanoseconds, wrapping as Go's Duration does.
    time_t now = time(nullptr);
    // Multiplied as unsigned because signed overflow is undefined. 365 days come to 31,536,000
    // seconds after the division below. 106,751 days is the largest count that fits; 106,752 wraps
    // to a negative duration and puts the end date in the past.
    int64_t dur = int64_t(uint64_t(t.days) * uint64_t(86400) * uint64_t(1000000000));
    time_t notAfter = time_t(now + dur / 1000000000);
    if (!ASN1_TIME_set(X509_getm_notBefore(x.get()), now) ||
        !ASN1_TIME_set(X509_getm_notAfter(x.get()), notAfter)) {
        return err(opensslError());
    }
    if (X509_set_pubkey(x.get(), signee) != 1) return err(opensslError());

    ASN1_BIT_STRING* usage = ASN1_BIT_STRING_new();
    ASN1_BIT_STRING_set_bit(usage, 0, 1);              // digitalSignature
    ASN1_BIT_STRING_set_bit(usage, 2, 1);              // keyEncipherment
    if (t.isCA) ASN1_BIT_STRING_set_bit(usage, 5, 1);  // keyCertSign
    // From here on each step adds its extension only while ok holds, yet still frees its own
    // structure, so a failure needs no separate cleanup.
    bool ok = addExt(x.get(), NID_key_usage, true, usage);
    ASN1_BIT_STRING_free(usage);

    EXTENDED_KEY_USAGE* eku = sk_ASN1_OBJECT_new_null();
    sk_ASN1_OBJECT_push(eku, OBJ_nid2obj(NID_server_auth));
    sk_ASN1_OBJECT_push(eku, OBJ_nid2obj(NID_client_auth));
    ok = ok && addExt(x.get(), NID_ext_key_usage, false, eku);
    // Frees the stack alone: OBJ_nid2obj returns built-in objects that must not be released with
    // it.
    sk_ASN1_OBJECT_free(eku);

    BASIC_CONSTRAINTS* bc = BASIC_CONSTRAINTS_new();
    // 0xff is the DER encoding of TRUE. For other certificates the value is the default, so it is
    // omitted and the extension holds an empty sequence. No path length is set, which leaves the
    // chain depth unlimited.
    bc->ca = t.isCA ? 0xff : 0;
    ok = ok && addExt(x.get(), NID_basic_constraints, true, bc);
    BASIC_CONSTRAINTS_free(bc);

    // Only CA certificates carry a key identifier; it is what certificates signed by them refer
    // to.
    if (t.isCA) {
        std::string skid = OSTRA_TRY(skidOf(signee));
        ASN1_OCTET_STRING* os = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(os, reinterpret_cast<const unsigned char*>(skid.data()),
                              int(skid.size()));
        ok = ok && addExt(x.get(), NID_subject_key_identifier, false, os);
        ASN1_OCTET_STRING_free(os);
    }
    // Points to the issuer's key by copying its subject key identifier, which lets verifiers tell
    // apart issuers that share a name.
    if (parent && !selfIssued) {
        std::string akid = OSTRA_TRY(subjectKeyIdOf(parent));
        if (!akid.empty()) {
            AUTHORITY_KEYID* ak = AUTHORITY_KEYID_new();
            ak->keyid = ASN1_OCTET_STRING_new();
            ASN1_OCTET_STRING_set(ak->keyid, reinterpret_cast<const unsigned char*>(akid.data()),
                                  int(akid.size()));
            ok = ok && addExt(x.get(), NID_authority_key_identifier, false, ak);
            AUTHORITY_KEYID_free(ak);
        }
    }
    if (!t.dns.empty() || !t.ipBytes.empty()) {
        GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
        for (const std::string& d : t.dns) {
            GENERAL_NAME* gn = GENERAL_NAME_new();
            ASN1_IA5STRING* s = ASN1_IA5STRING_new();
            ASN1_STRING_set(s, d.data(), int(d.size()));
            // Ownership moves inward: gn takes s, and names takes gn on the push. The single
            // GENERAL_NAMES_free therefore releases them all.
            GENERAL_NAME_set0_value(gn, GEN_DNS, s);
            sk_GENERAL_NAME_push(names, gn);
        }
        for (const std::string& ip : t.ipBytes) {
            GENERAL_NAME* gn = GENERAL_NAME_new();
            ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
            ASN1_OCTET_STRING_set(s, reinterpret_cast<const unsigned char*>(ip.data()),
                                  int(ip.size()));
            GENERAL_NAME_set0_value(gn, GEN_IPADD, s);
            sk_GENERAL_NAME_push(names, gn);
        }
        // Critical when the subject is empty (RFC 5280), as Go marks it.
        ok = ok && addExt(x.get(), NID_subject_alt_name, t.cn.empty(), names);
        GENERAL_NAMES_free(names);
    }
    if (!ok) return err(opensslError());

    // Ed25519 does its own hashing, and OpenSSL requires a null digest for it; RSA and EC sign a
    // SHA-256 hash.
    const EVP_MD* md = signerType == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
    // Signing has to come last, as the signature covers all the fields and extensions set above.
    // X509_sign returns the signature's size, so zero or less means failure.
    if (X509_sign(x.get(), signer, md) <= 0) return err(opensslError());
    unsigned char* der = nullptr;
    int n = i2d_X509(x.get(), &der);
    if (n <= 0) return err(opensslError());
    std::string out(reinterpret_cast<char*>(der), size_t(n));
    OPENSSL_free(der);
    return pemEncode("CERTIFICATE", out);
}

// Pairs the certificate with the key it was issued for, signee, and never with the signer's key.
Result<Value> certificateFor(const Template& t, EVP_PKEY* signee, X509* parent, EVP_PKEY* signer) {
    std::string cert = OSTRA_TRY(buildCert(t, signee, parent, signer));
    return makeCertificate(std::move(cert), pemOfKey(signee));
}

// Key for the functions that take none from the caller. It has 2048 bits, while genPrivateKey
// makes RSA keys of 4096.
Result<Pkey> rsa2048() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048));
    if (!key) return fail("error generating rsa key: " + opensslError());
    return Pkey(key);
}

Result<Pkey> keyArg(const std::string& pem) {
    auto key = parsePrivateKeyPem(pem);
    if (!key) return fail("parsing private key: " + key.error().message());
    return key;
}

// Self-signed: key is both the certified key and the signer. The two empty values stand for the
// address and name lists, so a CA certificate has no alternative names.
Result<Value> caWithKey(const std::string& cn, int64_t days, EVP_PKEY* key) {
    Template t = OSTRA_TRY(baseTemplate(cn, Value(), Value(), days));
    t.isCA = true;
    return certificateFor(t, key, nullptr, key);
}

// Reads name, addresses, DNS names and days from the first four arguments, which genSelfSignedCert
// and genSelfSignedCertWithKey have in common; the latter's key comes fifth.
Result<Value> selfSignedWithKey(Args a, EVP_PKEY* key) {
    Template t = OSTRA_TRY(baseTemplate(a[0].AsString(), a[1], a[2], a[3].AsInt()));
    return certificateFor(t, key, nullptr, key);
}

// Takes the same four arguments, then the CA value at index 4. The CA's certificate supplies the
// issuer name and key identifier, and its key signs. Both are parsed before the address and name
// lists, so a bad CA is reported first. signerCert and signerKey own what certificateFor only
// borrows.
Result<Value> signedWithKey(Args a, EVP_PKEY* key) {
    const Value& ca = a[4];
    Cert signerCert = OSTRA_TRY(parseCertPem(certField(ca, "Cert"), "decodedSignerCert.Bytes"));
    auto signerKey = parsePrivateKeyPem(certField(ca, "Key"));
    if (!signerKey) return fail("error parsing private key: " + signerKey.error().message());
    Template t = OSTRA_TRY(baseTemplate(a[0].AsString(), a[1], a[2], a[3].AsInt()));
    return certificateFor(t, key, signerCert.get(), signerKey->get());
}

}  // namespace

void registerCertificates(FuncTable& table) {
    const value::Type* S = types::String;
    const value::Type* I = types::Int;
    const value::Type* L = types::SliceAny;
    const value::Type* C = CertificateType();

    Define(table, "genPrivateKey", {S}, [](Args a) -> Result<Value> {
        auto key = generate(a[0].AsString());
        // Declared without returnsError, so a failure becomes the result text: the type "foo"
        // yields "Unknown type foo" instead of stopping the template.
        if (!key) return Value::String(key.error().message());
        return Value::String(pemOfKey(key->get()));
    });
    // Both arguments are PEM text wrapped in a further layer of base64. The parsed forms serve
    // only to check that the inputs can be read and are then dropped; the result keeps the decoded
    // texts as they came, without encoding them again.
    Define(table, "buildCustomCert", {S, S}, {.returnsError = true}, [](Args a) -> Result<Value> {
        auto cert = Base64Decode(a[0].AsString());
        if (!cert) return fail("unable to decode base64 certificate");
        auto key = Base64Decode(a[1].AsString());
        if (!key) return fail("unable to decode base64 private key");
        OSTRA_TRY(parseCertPem(*cert, "decodedCert.Bytes"));
        auto parsed = parsePrivateKeyPem(*key);
        if (!parsed) return fail("error parsing private key: " + parsed.error().message());
        return makeCertificate(*cert, *key);
    });
    Define(table, "genCA", {S, I}, {.returnsError = true}, [](Args a) -> Result<Value> {
        // The local Pkey outlives the call that borrows it, and the result holds only PEM text, so
        // the key can be freed on return. The other generators follow the same pattern.
        Pkey key = OSTRA_TRY(rsa2048());
        return caWithKey(a[0].AsString(), a[1].AsInt(), key.get());
    });
    Define(table, "genCAWithKey", {S, I, S}, {.returnsError = true}, [](Args a) -> Result<Value> {
        Pkey key = OSTRA_TRY(keyArg(a[2].AsString()));
        return caWithKey(a[0].AsString(), a[1].AsInt(), key.get());
    });
    Define(table, "genSelfSignedCert", {S, L, L, I}, {.returnsError = true},
           [](Args a) -> Result<Value> {
               Pkey key = OSTRA_TRY(rsa2048());
               return selfSignedWithKey(a, key.get());
           });
    Define(table, "genSelfSignedCertWithKey", {S, L, L, I, S}, {.returnsError = true},
           [](Args a) -> Result<Value> {
               Pkey key = OSTRA_TRY(keyArg(a[4].AsString()));
               return selfSignedWithKey(a, key.get());
           });
    Define(table, "genSignedCert", {S, L, L, I, C}, {.returnsError = true},
           [](Args a) -> Result<Value> {
               Pkey key = OSTRA_TRY(rsa2048());
               return signedWithKey(a, key.get());
           });
    Define(table, "genSignedCertWithKey", {S, L, L, I, C, S}, {.returnsError = true},
           [](Args a) -> Result<Value> {
               // The caller's key is read before the CA value, so when both are bad the error is
               // about this key.
               Pkey key = OSTRA_TRY(keyArg(a[5].AsString()));
               return signedWithKey(a, key.get());
           });
}

}  // namespace ostra::tmpl::funcs
