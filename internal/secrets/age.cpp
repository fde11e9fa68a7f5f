/*
 * Wraps a small plaintext in an armored age file and opens such files again. Encrypt makes a
 * random file key, wraps it once per recipient in a header stanza, then derives from it both the
 * header MAC key and the payload key. Decrypt runs the path backwards: strip the armor if present,
 * parse the header, find a stanza one identity can unwrap, check the MAC, and only then open the
 * payload. Both directions must feed the same salts, labels and nonces to the key derivation and
 * cipher, or nothing opens.
 */
#include "internal/secrets/age.hpp"

#include <openssl/crypto.h>

#include "internal/secrets/bech32.hpp"
#include "internal/secrets/crypto.hpp"

namespace ostra::secrets::detail {
namespace {

constexpr std::string_view kVersionLine = "age-encryption.org/v1\n";
constexpr std::string_view kX25519Label = "age-encryption.org/v1/X25519";
constexpr std::string_view kArmorBegin = "-----BEGIN AGE ENCRYPTED FILE-----";
constexpr std::string_view kArmorEnd = "-----END AGE ENCRYPTED FILE-----";
constexpr size_t kColumns = 64;
constexpr size_t kChunk = size_t{64} * 1024;
constexpr size_t kFileKey = 16;

// A constant nonce is acceptable here because each wrap key comes from a fresh ephemeral key and
// seals a single file key.
std::string zeroNonce() { return std::string(12, '\0'); }
// The first 11 bytes are the chunk counter, zero for the first chunk, and the last byte marks the
// final chunk. One chunk is both first and final, hence eleven zeros and a 1.
std::string lastChunkNonce() {
    std::string n(12, '\0');
    n[11] = 1;
    return n;
}

// Excludes the space as well as control and non-ASCII bytes, so doubled or trailing spaces in a
// stanza line show up as an empty argument and are refused.
bool isArg(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < 33 || c > 126) return false;
    return true;
}

// Base64 lines of a stanza body: full lines of 64 columns, then one shorter (maybe empty).
void appendWrapped(std::string& out, std::string_view b64) {
    size_t i = 0;
    for (; i + kColumns <= b64.size(); i += kColumns) {
        out.append(b64.substr(i, kColumns));
        out += '\n';
    }
    // When the length is a multiple of 64 this adds an empty line, which ParseHeader needs because
    // it reads body lines until one is shorter than 64. A wrapped file key is 32 bytes, 43
    // characters unpadded, so it takes one short line.
    out.append(b64.substr(i));
    out += '\n';
}

std::string_view trimSpace(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

Result<std::string> ParseRecipient(std::string_view text) {
    auto decoded = Bech32Decode(text);
    // The decoded prefix is compared in lower case, so the test on the raw text is what pins the
    // case of the input. ParseIdentity does the same for its upper-case form.
    if (!decoded || decoded->hrp != "age" || decoded->data.size() != 32 ||
        text.substr(0, 4) != "age1") {
        return fail("malformed age recipient \"" + std::string(text.substr(0, 100)) + "\"");
    }
    return decoded->data;
}

std::string RecipientText(std::string_view publicKey) {
    return Bech32Encode("age", publicKey, false);
}

Result<Identity> ParseIdentity(std::string_view text) {
    auto decoded = Bech32Decode(text);
    if (!decoded || decoded->hrp != "age-secret-key-" || decoded->data.size() != 32 ||
        text.substr(0, 15) != "AGE-SECRET-KEY-") {
        // The text is a secret: never quote it.
        return fail("malformed age identity");
    }
    Identity id;
    id.secret = std::move(decoded->data);
    // Deriving the public key from the secret keeps the two halves consistent; Decrypt uses the
    // recipient text as part of the key derivation salt.
    auto pub = X25519Public(id.secret);
    if (!pub) return std::unexpected(pub.error());
    id.recipient = RecipientText(*pub);
    return id;
}

Result<Header> ParseHeader(std::string_view file) {
    auto bad = [](const std::string& why) { return fail("malformed age header: " + why); };
    if (file.substr(0, kVersionLine.size()) != kVersionLine) return bad("not an age v1 file");
    Header h;
    size_t pos = kVersionLine.size();
    // Moves pos past the newline only on success, so a last line without a newline counts as a
    // truncated header.
    auto line = [&](std::string_view& out) {
        size_t nl = file.find('\n', pos);
        if (nl == std::string_view::npos) return false;
        out = file.substr(pos, nl - pos);
        pos = nl + 1;
        return true;
    };
    for (;;) {
        size_t start = pos;
        std::string_view l;
        if (!line(l)) return bad("unexpected end");
        if (l.substr(0, 4) == "--- ") {
            auto mac = FromBase64(l.substr(4), false, true);
            if (!mac || mac->size() != 32) return bad("invalid MAC");
            h.mac = std::move(*mac);
            h.macInputLength = start + 3;
            h.payloadOffset = pos;
            return h;
        }
        if (l.substr(0, 3) != "-> ") return bad("expected a stanza");
        if (h.stanzas.size() == kMaxStanzas) return bad("too many stanzas");
        Stanza s;
        std::string_view rest = l.substr(3);
        // Runs at least once and refuses an empty argument, so every parsed stanza has a type;
        // Decrypt reads args[0] relying on that.
        for (;;) {
            size_t sp = rest.find(' ');
            std::string_view arg = rest.substr(0, sp);
            if (!isArg(arg)) return bad("invalid stanza argument");
            s.args.emplace_back(arg);
            if (sp == std::string_view::npos) break;
            rest = rest.substr(sp + 1);
        }
        std::string b64;
        for (;;) {
            std::string_view body;
            if (!line(body)) return bad("unexpected end in a stanza body");
            if (body.size() > kColumns) return bad("stanza body line too long");
            b64.append(body);
            if (body.size() < kColumns) break;
        }
        auto decoded = FromBase64(b64, false, true);
        if (!decoded) return bad("invalid stanza body");
        s.body = std::move(*decoded);
        h.stanzas.push_back(std::move(s));
    }
}

Result<std::string> Dearmor(std::string_view text) {
    auto bad = [](const char* why) { return fail(std::string("malformed age armor: ") + why); };
    text = trimSpace(text);
    if (text.substr(0, kArmorBegin.size()) != kArmorBegin) return bad("no begin line");
    text.remove_prefix(kArmorBegin.size());
    // The begin marker is already removed, so the two markers cannot overlap.
    if (text.size() < kArmorEnd.size() ||
        text.substr(text.size() - kArmorEnd.size()) != kArmorEnd) {
        return bad("no end line");
    }
    text.remove_suffix(kArmorEnd.size());
    if (text.empty() || (text.front() != '\n' && text.substr(0, 2) != "\r\n"))
        return bad("no line break after the begin line");
    std::string b64;
    bool shortSeen = false;
    size_t pos = text.front() == '\n' ? 1 : 2;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string_view::npos) return bad("no line break before the end line");
        std::string_view l = text.substr(pos, nl - pos);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        pos = nl + 1;
        // Tested on the line after a short one, so a short line passes only as the last: lengths
        // 64, 64, 20 are accepted, while 64, 20, 64 fail at the third.
        if (shortSeen) return bad("short line before the last one");
        if (l.size() > kColumns) return bad("line too long");
        if (l.empty()) return bad("empty line");
        if (l.size() < kColumns) shortSeen = true;
        b64.append(l);
    }
    auto decoded = FromBase64(b64, true, true);
    if (!decoded) return bad("invalid base64");
    return decoded;
}

std::string Armor(std::string_view file) {
    std::string out(kArmorBegin);
    out += '\n';
    std::string b64 = Base64(file, true);
    // Unlike appendWrapped, an exact multiple of 64 gets no empty line at the end, since Dearmor
    // refuses empty lines.
    for (size_t i = 0; i < b64.size(); i += kColumns) {
        out.append(b64.substr(i, kColumns));
        out += '\n';
    }
    out.append(kArmorEnd);
    out += '\n';
    return out;
}

Result<std::string> Encrypt(std::string_view plain, const std::vector<std::string>& recipients) {
    if (plain.size() > kChunk) return fail("age: payload larger than one chunk");
    if (recipients.empty()) return fail("age: no recipients");
    std::string fileKey = OSTRA_TRY(RandomBytes(kFileKey));
    std::string header(kVersionLine);
    for (const std::string& r : recipients) {
        std::string pub = OSTRA_TRY(ParseRecipient(r));
        std::string ephemeral = OSTRA_TRY(RandomBytes(32));
        std::string share = OSTRA_TRY(X25519Public(ephemeral));
        std::string shared = OSTRA_TRY(X25519(ephemeral, pub, share));
        Wipe(ephemeral);
        // The salt is the ephemeral share followed by the recipient's public key. Decrypt joins
        // them in the same order; swapping them on one side would make every stanza fail to open.
        std::string wrapKey = OSTRA_TRY(Hkdf(shared, share + pub, kX25519Label, 32));
        Wipe(shared);
        std::string body = OSTRA_TRY(ChaChaSeal(wrapKey, zeroNonce(), fileKey));
        Wipe(wrapKey);
        header += "-> X25519 " + Base64(share, false) + "\n";
        appendWrapped(header, Base64(body, false));
    }
    // Must be appended before the MAC is computed, because the MAC input ends with these dashes.
    header += "---";
    std::string macKey = OSTRA_TRY(Hkdf(fileKey, {}, "header", 32));
    header += " " + Base64(HmacSha256(macKey, header), false) + "\n";
    // Stored in the clear ahead of the sealed payload, and used as the salt of the payload key, so
    // Decrypt can derive that key again.
    std::string nonce = OSTRA_TRY(RandomBytes(16));
    std::string payloadKey = OSTRA_TRY(Hkdf(fileKey, nonce, "payload", 32));
    Wipe(fileKey);
    std::string sealed = OSTRA_TRY(ChaChaSeal(payloadKey, lastChunkNonce(), plain));
    Wipe(payloadKey);
    return Armor(header + nonce + sealed);
}

Result<std::string> Decrypt(std::string_view file, const std::vector<Identity>& identities,
                            bool* noMatch) {
    if (noMatch) *noMatch = false;
    std::string binary;
    // Trimming serves only this test. A binary file keeps its bytes untouched, as its payload may
    // begin or end with whitespace values.
    if (trimSpace(file).substr(0, kArmorBegin.size()) == kArmorBegin) {
        binary = OSTRA_TRY(Dearmor(file));
        // From here file views binary, which is declared outside the block so that it outlives
        // every later use.
        file = binary;
    }
    Header h = OSTRA_TRY(ParseHeader(file));
    size_t x25519 = 0;
    for (const Stanza& s : h.stanzas) x25519 += s.args[0] == "X25519";
    if (x25519 > kMaxX25519) return fail("malformed age header: too many X25519 stanzas");
    std::string fileKey;
    for (const Identity& id : identities) {
        std::string ourPub = OSTRA_TRY(ParseRecipient(id.recipient));
        for (const Stanza& s : h.stanzas) {
            if (s.args[0] != "X25519") continue;
            if (s.args.size() != 2) return fail("malformed age header: invalid X25519 stanza");
            auto share = FromBase64(s.args[1], false, true);
            if (!share || share->size() != 32 || s.body.size() != kFileKey + 16) {
                return fail("malformed age header: invalid X25519 stanza");
            }
            auto shared = X25519(id.secret, *share, ourPub);
            if (!shared) return fail("malformed age header: invalid X25519 share");
            std::string wrapKey = OSTRA_TRY(Hkdf(*shared, *share + ourPub, kX25519Label, 32));
            Wipe(*shared);
            auto opened = ChaChaOpen(wrapKey, zeroNonce(), s.body);
            Wipe(wrapKey);
            // A failed open is not an error: the stanza may belong to another recipient, so the
            // search goes on. A malformed X25519 stanza, by contrast, rejects the whole file.
            if (opened) {
                fileKey = std::move(*opened);
                break;
            }
        }
        // The break above leaves only the stanza loop. An empty key can stand for "not found"
        // because a stanza body of 32 bytes opens to 16.
        if (!fileKey.empty()) break;
    }
    if (fileKey.empty()) {
        if (noMatch) *noMatch = true;
        return fail("no identity matched any of the file's recipients");
    }
    std::string macKey = OSTRA_TRY(Hkdf(fileKey, {}, "header", 32));
    std::string mac = HmacSha256(macKey, file.substr(0, h.macInputLength));
    // Compares in constant time. Both sides hold 32 bytes, as ParseHeader refuses a MAC of any
    // other length.
    if (CRYPTO_memcmp(mac.data(), h.mac.data(), 32) != 0) {
        Wipe(fileKey);
        return fail("age: header MAC mismatch (the file was altered)");
    }
    std::string_view payload = file.substr(h.payloadOffset);
    // The least is a 16-byte nonce plus a 16-byte tag, which is an empty plaintext; the most is 16
    // + 65536 + 16 = 65568 bytes.
    if (payload.size() < 16 + 16) return fail("age: payload too short");
    if (payload.size() > 16 + kChunk + 16) return fail("age: payload larger than one chunk");
    std::string payloadKey = OSTRA_TRY(Hkdf(fileKey, payload.substr(0, 16), "payload", 32));
    Wipe(fileKey);
    // The nonce carries the final-chunk mark, so a chunk sealed as a non-final part of a longer
    // stream fails authentication here.
    auto plain = ChaChaOpen(payloadKey, lastChunkNonce(), payload.substr(16));
    Wipe(payloadKey);
    if (!plain) return fail("age: payload authentication failed (the file was altered)");
    return plain;
}

}  // namespace ostra::secrets::detail
