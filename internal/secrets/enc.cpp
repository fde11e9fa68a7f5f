/*
 * Turns one scalar into ENC[...] text and back with AES-256-GCM. Reading goes through ParseEnc,
 * which splits and decodes the text, then DecryptScalar, which opens the ciphertext and rebuilds a
 * value by its type name. Writing goes through EncryptScalar, which takes the plaintext from
 * ScalarBytes and the name from ScalarType, so those two must agree with what DecryptScalar
 * parses. Nothing is kept between calls: the caller brings the same key and additional data both
 * ways.
 */
#include "internal/secrets/enc.hpp"

#include "internal/secrets/crypto.hpp"
#include "internal/strconv/strconv.hpp"

namespace ostra::secrets::detail {
namespace {

constexpr std::string_view kPrefix = "ENC[AES256_GCM,data:";
constexpr size_t kMaxIv = 256;

bool knownType(std::string_view t) {
    return t == "str" || t == "int" || t == "float" || t == "bool" || t == "bytes" ||
           t == "comment";
}

}  // namespace

// Looks at the first four characters only: "ENC[x" passes here and is turned down by ParseEnc.
// Shorter text is fine, as substr clamps.
bool IsEnc(std::string_view text) { return text.substr(0, 4) == "ENC["; }

Result<EncValue> ParseEnc(std::string_view text) {
    auto bad = [](const char* why) {
        return fail(std::string("malformed encrypted value: ") + why);
    };
    if (text.substr(0, kPrefix.size()) != kPrefix) return bad("not ENC[AES256_GCM,...]");
    if (text.back() != ']') return bad("no closing bracket");
    // The prefix ends in ':' and the text in ']', so the text is longer than the prefix and this
    // length cannot wrap.
    std::string_view rest = text.substr(kPrefix.size(), text.size() - kPrefix.size() - 1);
    size_t iv = rest.find(",iv:");
    // Each search starts at the previous marker and a miss carries npos along, so one test on type
    // covers all three.
    size_t tag = iv == std::string_view::npos ? iv : rest.find(",tag:", iv);
    size_t type = tag == std::string_view::npos ? tag : rest.find(",type:", tag);
    if (type == std::string_view::npos) return bad("missing iv, tag or type");
    EncValue out;
    auto data = FromBase64(rest.substr(0, iv), true, false);
    // The offsets 4, 5 and 6 are the lengths of ",iv:", ",tag:" and ",type:". With iv at 8 and tag
    // at 20, the nonce's base64 is the 8 characters from 12.
    auto ivb = FromBase64(rest.substr(iv + 4, tag - iv - 4), true, false);
    auto tagb = FromBase64(rest.substr(tag + 5, type - tag - 5), true, false);
    if (!data || !ivb || !tagb) return bad("invalid base64");
    if (ivb->empty() || ivb->size() > kMaxIv) return bad("invalid nonce length");
    if (tagb->size() != 16) return bad("invalid tag length");
    out.type = std::string(rest.substr(type + 6));
    if (!knownType(out.type)) return bad("unknown type");
    out.data = std::move(*data);
    out.iv = std::move(*ivb);
    out.tag = std::move(*tagb);
    return out;
}

std::string ScalarBytes(const value::Value& v) {
    if (v.IsString()) return v.AsString();
    if (v.IsBool()) return v.AsBool() ? "True" : "False";
    if (v.IsInteger())
        return v.type()->IsSigned() ? std::to_string(v.AsInt()) : std::to_string(v.AsUint());
    if (v.IsFloat()) {
        std::string out;
        strconv::AppendFloat(out, v.AsFloat(), 'f', -1, 64);
        return out;
    }
    return value::FormatDefault(v);
}

const char* ScalarType(const value::Value& v) {
    if (v.IsBool()) return "bool";
    if (v.IsInteger()) return "int";
    if (v.IsFloat()) return "float";
    return "str";
}

Result<std::string> EncryptScalar(const value::Value& v, std::string_view key,
                                  std::string_view aad) {
    Gcm gcm(key);
    return EncryptScalar(v, gcm, aad);
}

Result<value::Value> DecryptScalar(const EncValue& enc, std::string_view key,
                                   std::string_view aad) {
    Gcm gcm(key);
    return DecryptScalar(enc, gcm, aad);
}

Result<std::string> EncryptScalar(const value::Value& v, Gcm& key, std::string_view aad) {
    std::string plain = ScalarBytes(v);
    std::string iv = OSTRA_TRY(RandomBytes(32));
    auto sealed = key.Seal(iv, aad, plain);
    // Wiped before the error check, so that both paths drop the plaintext.
    Wipe(plain);
    if (!sealed) return std::unexpected(sealed.error());
    // Seal returns ciphertext and tag in one string, tag last: "hello" gives 21 bytes, split into
    // 5 and 16.
    std::string_view ct(sealed->data(), sealed->size() - 16);
    std::string_view tag(sealed->data() + sealed->size() - 16, 16);
    return "ENC[AES256_GCM,data:" + Base64(ct, true) + ",iv:" + Base64(iv, true) +
           ",tag:" + Base64(tag, true) + ",type:" + ScalarType(v) + "]";
}

Result<value::Value> DecryptScalar(const EncValue& enc, Gcm& key, std::string_view aad) {
    auto plain = key.Open(enc.iv, aad, enc.data + enc.tag);
    if (!plain) return fail("does not decrypt");
    std::string text = std::move(*plain);
    const std::string& t = enc.type;
    value::Value out;
    if (t == "str" || t == "bytes" || t == "comment") {
        return value::Value::String(std::move(text));
    } else if (t == "int") {
        // Signed is tried first, so "5" comes back as Int even if it was unsigned;
        // 18446744073709551615 overflows int64 and becomes Uint64.
        if (auto i = strconv::ParseInt(text, 10, 64)) {
            out = value::Value::Int(i.value);
        } else if (auto u = strconv::ParseUint(text, 10, 64)) {
            out = value::Value::Uint(u.value, value::types::Uint64);
        } else {
            Wipe(text);
            return fail("decrypts to no integer");
        }
    } else if (t == "float") {
        auto f = strconv::ParseFloat(text, 64);
        if (!f) {
            Wipe(text);
            return fail("decrypts to no number");
        }
        out = value::Value::Float(f.value);
    } else {
        static const char* const kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
        static const char* const kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
        bool found = false;
        // The comma expression sets out only on a match and then yields true; once found is set,
        // later spellings are not compared.
        for (const char* s : kTrue)
            found = found || (text == s && (out = value::Value::Bool(true), true));
        for (const char* s : kFalse)
            found = found || (text == s && (out = value::Value::Bool(false), true));
        if (!found) {
            Wipe(text);
            return fail("decrypts to no boolean");
        }
    }
    Wipe(text);
    return out;
}

}  // namespace ostra::secrets::detail
