// Where sops looks for age identities, and the key file age-keygen writes.

#include <cstdlib>

#include "internal/fsutil/fsutil.hpp"
#include "internal/secrets/age.hpp"
#include "internal/secrets/bech32.hpp"
#include "internal/secrets/crypto.hpp"
#include "internal/secrets/secrets.hpp"

namespace ostra::secrets {

Identity::~Identity() { detail::Wipe(secret); }

Result<std::string> DefaultKeyFile() {
    // As Go's os.UserConfigDir, which sops asks.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string dir;
    // An empty variable counts as unset, but a relative path is an error and does not fall back to
    // HOME. "/x" gives "/x/sops/age/keys.txt".
    if (xdg && *xdg) {
        if (*xdg != '/') return fail("path in $XDG_CONFIG_HOME is relative");
        dir = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
        dir = std::string(home) + "/.config";
    }
    return dir + "/sops/age/keys.txt";
}

// Stops at the first bad line with an error and no partial list; text without identities gives an
// empty list.
Result<std::vector<Identity>> ParseIdentities(std::string_view text) {
    std::vector<Identity> out;
    size_t lineNo = 0;
    while (!text.empty()) {
        // Counted before blank lines and comments are skipped, so an error names the line's real
        // place in the text.
        ++lineNo;
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Without the npos case, nl + 1 would wrap to 0 and a last line lacking a newline would be
        // read forever.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (line.empty() || line.front() == '#') continue;
        auto id = detail::ParseIdentity(line);
        if (!id) {
            std::string what = line.substr(0, 11) == "AGE-PLUGIN-"
                                   ? "an age plugin identity, which ostra does not support"
                                   : "not an age X25519 identity";
            // Gives the line's number and not its content, which may be a secret key.
            return fail("line " + std::to_string(lineNo) + ": " + what);
        }
        out.push_back(std::move(*id));
    }
    return out;
}

// Gathers keys from every source, duplicates included, instead of stopping at the first. Success
// with empty keys is possible; tried then tells where it looked.
Result<Identities> FindIdentities() {
    Identities found;
    auto add = [&](std::string_view text, const std::string& source) -> Result<void> {
        auto ids = ParseIdentities(text);
        if (!ids) return failWrap(ids.error(), "reading age identities from " + source);
        for (auto& id : *ids) found.keys.push_back(std::move(id));
        return {};
    };
    if (const char* key = std::getenv("SOPS_AGE_KEY")) {
        OSTRA_CHECK(add(key, "SOPS_AGE_KEY"));
        found.tried.push_back("SOPS_AGE_KEY");
    } else {
        found.tried.push_back("SOPS_AGE_KEY (not set)");
    }
    if (const char* file = std::getenv("SOPS_AGE_KEY_FILE")) {
        auto text = fsutil::ReadFile(file);
        if (!text) return failWrap(text.error(), "reading SOPS_AGE_KEY_FILE");
        OSTRA_CHECK(add(*text, file));
        found.tried.push_back(std::string("SOPS_AGE_KEY_FILE ") + file);
    } else {
        found.tried.push_back("SOPS_AGE_KEY_FILE (not set)");
    }
    auto path = DefaultKeyFile();
    // Not an error here, since the environment may already have supplied keys.
    if (!path) {
        found.tried.push_back("the default key file (" + path.error().message() + ")");
        return found;
    }
    // Separates a default file that is absent, which is fine, from one that cannot be read, which
    // is an error.
    bool notFound = false;
    auto text = fsutil::ReadFile(*path, &notFound);
    if (notFound) {
        found.tried.push_back(*path + " (not found)");
    } else if (!text) {
        return failWrap(text.error(), "reading age identities");
    } else {
        OSTRA_CHECK(add(*text, *path));
        found.tried.push_back(*path);
    }
    return found;
}

// Encodes random bytes and parses the text again, so ParseIdentity builds the result just as it
// does for a key read from a file. Both temporaries are wiped, even when parsing fails.
Result<Identity> GenerateIdentity() {
    std::string secret = OSTRA_TRY(detail::RandomBytes(32));
    std::string text = detail::Bech32Encode("age-secret-key-", secret, true);
    detail::Wipe(secret);
    auto id = detail::ParseIdentity(text);
    detail::Wipe(text);
    return id;
}

// ParseIdentities skips the two "#" lines and reads this text back as one identity. The result
// holds the secret in the clear, so the caller must guard it.
std::string KeyFileText(const Identity& id, std::string_view created) {
    std::string out =
        "# created: " + std::string(created) + "\n# public key: " + id.recipient + "\n";
    out += detail::Bech32Encode("age-secret-key-", id.secret, true);
    out += '\n';
    return out;
}

Result<void> CheckRecipient(std::string_view text) {
    OSTRA_TRY(detail::ParseRecipient(text));
    return {};
}

}  // namespace ostra::secrets
