// Keys, certificates, AES and password hashes: checked by property with OpenSSL and
// libxcrypt, and against material the reference oracle made (corpus/oracle_crypto.json).
#include <crypt.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>

#include "tests/template_funcs/harness.hpp"

namespace funcs_test {
namespace {

// As ostra starts libcrypto: without the legacy name tables.
[[maybe_unused]] const bool kCryptoInit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ADD_ALL_CIPHERS | OPENSSL_INIT_NO_ADD_ALL_DIGESTS, nullptr);

const nlohmann::json& Oracle() {
    static const nlohmann::json j = [] {
        std::ifstream in(std::string(FUNCS_TEST_DIR) + "/corpus/oracle_crypto.json");
        return nlohmann::json::parse(in);
    }();
    return j;
}
std::string O(const char* key) { return Oracle()[key].get<std::string>(); }

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// OpenSSL's own PEM reader accepts what we write.
Pkey ReadKey(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    EVP_PKEY* k = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return Pkey(k, EVP_PKEY_free);
}

Cert ReadCert(const std::string& pem) {
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return Cert(c, X509_free);
}

// X509_verify, but by the digest's provider name: OpenSSL 3.0's X509_verify looks the digest
// up in the legacy name tables, which ostra does not fill.
int Verify(X509* cert, EVP_PKEY* key) {
    const ASN1_BIT_STRING* sig = nullptr;
    X509_get0_signature(&sig, nullptr, cert);
    int md = NID_undef, pk = NID_undef;
    if (!OBJ_find_sigid_algs(X509_get_signature_nid(cert), &md, &pk)) return -1;
    unsigned char* tbs = nullptr;
    int n = i2d_re_X509_tbs(cert, &tbs);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    int ok =
        n > 0 && EVP_DigestVerifyInit_ex(ctx, nullptr, md == NID_undef ? nullptr : OBJ_nid2sn(md),
                                         nullptr, nullptr, key, nullptr) == 1
            ? EVP_DigestVerify(ctx, sig->data, size_t(sig->length), tbs, size_t(n))
            : -1;
    EVP_MD_CTX_free(ctx);
    OPENSSL_free(tbs);
    return ok;
}

std::string Field(const Value& v, const char* name) {
    return v.AsObject()->Field(name)->AsString();
}

std::string CommonName(X509* c) {
    char buf[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(c), NID_commonName, buf, sizeof buf);
    return buf;
}

TEST(Keys, EveryTypeInTheLibrarysPemLayout) {
    struct Case {
        const char *type, *header;
        int id, bits;
    } table[] = {
        {"ecdsa", "EC PRIVATE KEY", EVP_PKEY_EC, 256},
        {"ed25519", "PRIVATE KEY", EVP_PKEY_ED25519, 256},
        {"dsa", "DSA PRIVATE KEY", EVP_PKEY_DSA, 2048},
        {"rsa", "RSA PRIVATE KEY", EVP_PKEY_RSA, 4096},
    };
    for (const Case& c : table) {
        std::string pem = Text("genPrivateKey", {S(c.type)});
        std::string begin = "-----BEGIN " + std::string(c.header) + "-----\n";
        EXPECT_EQ(pem.rfind(begin, 0), 0u) << pem;
        EXPECT_TRUE(pem.ends_with("-----END " + std::string(c.header) + "-----\n"));
        Pkey key = ReadKey(pem);
        ASSERT_TRUE(key) << c.type;
        EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), c.id);
        EXPECT_EQ(EVP_PKEY_get_bits(key.get()), c.bits);
    }
    // The oracle's Ed25519 and EC keys have our exact length: the same DER layout.
    EXPECT_EQ(Text("genPrivateKey", {S("ed25519")}).size(), O("ed25519_key").size());
    EXPECT_EQ(Text("genPrivateKey", {S("ecdsa")}).size(), O("ecdsa_key").size());
    EXPECT_EQ(Text("genPrivateKey", {S("")}).rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
}

TEST(Certificates, CaIsSelfSignedWithCaExtensions) {
    Value ca = *Call("genCA", {S("My CA"), I(30)});
    EXPECT_EQ(ca.type()->name, "sprig.certificate");
    Cert cert = ReadCert(Field(ca, "Cert"));
    Pkey key = ReadKey(Field(ca, "Key"));
    ASSERT_TRUE(cert && key);
    EXPECT_EQ(CommonName(cert.get()), "My CA");
    EXPECT_EQ(Verify(cert.get(), key.get()), 1);
    EXPECT_EQ(X509_check_ca(cert.get()), 1);
    EXPECT_TRUE(X509_get_key_usage(cert.get()) & KU_KEY_CERT_SIGN);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
    int days = 0, secs = 0;
    ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert.get()), X509_get0_notAfter(cert.get()));
    EXPECT_EQ(days, 30);
    EXPECT_EQ(X509_get_version(cert.get()), 2);
    // "{cert key}", as Go prints the struct.
    EXPECT_EQ(ostra::value::FormatDefault(ca),
              "{" + Field(ca, "Cert") + " " + Field(ca, "Key") + "}");
}

TEST(Certificates, SignedByOurCaAndByTheOraclesCa) {
    Value ours = *Call("genCA", {S("ca"), I(10)});
    Value oracle = *Call("buildCustomCert", {S(Call("b64enc", {S(O("ca_cert"))})->AsString()),
                                             S(Call("b64enc", {S(O("ca_key"))})->AsString())});
    for (const Value& ca : {ours, oracle}) {
        Value ips = Value::MakeList({S("10.0.0.1"), S("::1")});
        Value dns = Value::MakeList({S("a.example"), S("b.example")});
        Value leaf = *Call("genSignedCert", {S("leaf"), ips, dns, I(5), ca});
        Cert cert = ReadCert(Field(leaf, "Cert"));
        Cert caCert = ReadCert(Field(ca, "Cert"));
        Pkey caKey = ReadKey(Field(ca, "Key"));
        ASSERT_TRUE(cert && caCert && caKey);
        EXPECT_EQ(Verify(cert.get(), caKey.get()), 1);
        EXPECT_EQ(X509_check_issued(caCert.get(), cert.get()), X509_V_OK);
        EXPECT_EQ(X509_check_ca(cert.get()), 0);
        EXPECT_EQ(X509_check_host(cert.get(), "b.example", 0, 0, nullptr), 1);
        EXPECT_EQ(X509_check_ip_asc(cert.get(), "10.0.0.1", 0), 1);
        EXPECT_EQ(X509_check_ip_asc(cert.get(), "::1", 0), 1);
        EXPECT_TRUE(X509_get_extended_key_usage(cert.get()) & XKU_SSL_SERVER);
        EXPECT_TRUE(X509_get_extended_key_usage(cert.get()) & XKU_SSL_CLIENT);
    }
}

TEST(Certificates, WithKeyFormsUseTheGivenKey) {
    for (const char* k : {"ecdsa_key", "ed25519_key", "rsa_key"}) {
        std::string pem = O(k);
        Pkey given = ReadKey(pem);
        Value ca = *Call("genCAWithKey", {S("ca"), I(1), S(pem)});
        EXPECT_EQ(Field(ca, "Key"), pem) << k;  // written back byte for byte
        Value self = *Call("genSelfSignedCertWithKey",
                           {S("self"), Value::NilOf(ostra::value::types::SliceAny),
                            Value::NilOf(ostra::value::types::SliceAny), I(1), S(pem)});
        Value leaf = *Call("genSignedCertWithKey",
                           {S("leaf"), Value::MakeList(), Value::MakeList(), I(1), ca, S(pem)});
        for (const Value& v : {ca, self, leaf}) {
            Cert cert = ReadCert(Field(v, "Cert"));
            ASSERT_TRUE(cert);
            EXPECT_EQ(EVP_PKEY_eq(X509_get0_pubkey(cert.get()), given.get()), 1) << k;
        }
    }
    EXPECT_EQ(
        Text("genCAWithKey", {S("x"), I(3), S(O("dsa_key"))}),
        "ERROR: error creating certificate: x509: certificate private key does not implement crypto.Signer");
}

TEST(Certificates, BuildCustomCertChecksBothParts) {
    std::string cert = Call("b64enc", {S(O("ca_cert"))})->AsString();
    std::string key = Call("b64enc", {S(O("ca_key"))})->AsString();
    Value built = *Call("buildCustomCert", {S(cert), S(key)});
    EXPECT_EQ(Field(built, "Cert"), O("ca_cert"));
    EXPECT_EQ(Field(built, "Key"), O("ca_key"));
    EXPECT_EQ(Text("buildCustomCert", {S(key), S(key)}),
              "ERROR: error parsing certificate: decodedCert.Bytes: x509: malformed certificate");
    EXPECT_EQ(
        Text("buildCustomCert", {S(cert), S(cert)}),
        "ERROR: error parsing private key: no private key data in PEM block of type CERTIFICATE");
}

TEST(Aes, InteroperatesWithTheOracle) {
    EXPECT_EQ(Text("decryptAES", {S("secret"), S(O("aes_text"))}),
              "hello world, longer than a block");
    // Only the first 32 bytes of the password are the key.
    EXPECT_EQ(
        Text("decryptAES", {S("0123456789abcdef0123456789abcdef"), S(O("aes_long_password"))}),
        "x");
    for (const std::string& text :
         {std::string("a"), std::string("exactly sixteen!"), std::string(1000, 'z')}) {
        std::string enc = Text("encryptAES", {S("pw"), S(text)});
        EXPECT_EQ(Text("decryptAES", {S("pw"), S(enc)}), text);
        EXPECT_NE(enc, Text("encryptAES", {S("pw"), S(text)}));  // a fresh IV each time
        auto raw = Call("b64dec", {S(enc)})->AsString();
        EXPECT_EQ(raw.size(), 16 + (text.size() / 16 + 1) * 16);
    }
}

TEST(Passwords, BcryptHashesVerifyBothWays) {
    auto verify = [](const std::string& pw, const std::string& hash) {
        crypt_data data{};
        const char* out = crypt_r(pw.c_str(), hash.c_str(), &data);
        return out && hash == out;
    };
    std::string hash = Text("bcrypt", {S("correct horse battery staple")});
    EXPECT_TRUE(std::regex_match(hash, std::regex(R"(\$2a\$10\$[./A-Za-z0-9]{53})"))) << hash;
    EXPECT_TRUE(verify("correct horse battery staple", hash));
    EXPECT_FALSE(verify("wrong", hash));
    EXPECT_TRUE(verify("correct horse battery staple", O("bcrypt_hash")));
    // Past 72 bytes the password is cut, in both implementations.
    EXPECT_TRUE(verify(std::string(80, 'p'), O("bcrypt_long_hash")));
    EXPECT_TRUE(verify(std::string(72, 'p'), O("bcrypt_long_hash")));
    std::string line = Text("htpasswd", {S("admin"), S("pw")});
    ASSERT_EQ(line.rfind("admin:$2a$10$", 0), 0u);
    EXPECT_TRUE(verify("pw", line.substr(6)));
}

}  // namespace
}  // namespace funcs_test
