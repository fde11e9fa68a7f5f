/*
 * Loads the API token from its file into a digest, checks presented tokens against that digest,
 * and counts wrong ones per address. Load trims the file's text, hashes it and stores the result
 * under the mutex that Enabled and Matches also take, so a reload can run beside requests.
 * BearerToken cuts the credentials out of a header value without copying them. Limiter shares
 * nothing with Token: Fail records a wrong token in a fixed table, and Blocked searches that table
 * only while some address may be over the limit.
 */
#include "api/internal/auth/token.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <functional>

#include "internal/base/file.hpp"

namespace central::auth {
namespace {

using Digest = std::array<unsigned char, 32>;

// A token is one short line; anything much longer is not a token file.
constexpr size_t kMaxTokenFileSize = 64 << 10;

Digest digestOf(std::string_view text) {
    // Fetched once: an implicit fetch on every call costs more than the hash itself.
    static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    Digest d{};
    unsigned int len = 0;
    EVP_Digest(text.data(), text.size(), d.data(), &len, sha256, nullptr);
    return d;
}

// Every three bytes become four characters, and a rest of one or two bytes becomes two or three,
// without padding. The 32 bytes of a token give ten full groups (40 characters) and two bytes over
// (3 more), the 43 that (32 * 4 + 2) / 3 reserves.
std::string base64url(const unsigned char* data, size_t n) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((n * 4 + 2) / 3);
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    if (size_t rest = n - i; rest > 0) {
        uint32_t v = uint32_t{data[i]} << 16;
        if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (rest == 2) out += alphabet[(v >> 6) & 63];
    }
    return out;
}

// Writes a fresh token to a private temporary file and links it into place, so a reader never sees
// a half-written token and an existing file is never replaced.
Result<void> createTokenFile(const std::string& path) {
    auto token = NewToken();
    if (!token) return std::unexpected(token.error());
    std::string temp = path + ".new-" + std::to_string(::getpid());
    ostra::base::Fd fd(
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return fail(PathError("open", temp, errno));
    std::string line = *token + "\n";
    // open applies its mode only to a file it creates, so fchmod also makes a leftover of the same
    // name private before the token is written.
    bool ok = ::fchmod(fd.get(), 0600) == 0 &&
              ::write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
              ::fsync(fd.get()) == 0;
    // Saved before the descriptor is closed, which may change errno.
    int err = errno;
    fd = ostra::base::Fd();
    OPENSSL_cleanse(line.data(), line.size());
    OPENSSL_cleanse(token->data(), token->size());
    // link fails with EEXIST where rename would replace the file at path.
    if (ok && ::link(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    ::unlink(temp.c_str());
    if (!ok) return fail(PathError("create", path, err));
    return {};
}

// Reads the token file the way ssh reads a private key: a regular file, small, and private to its
// owner. The mode is that of the very file read.
Result<std::string> readTokenFile(const std::string& path, bool* notFound) {
    auto f = ostra::base::OpenRegular(path, notFound);
    if (!f) return fail(f.error().message());
    mode_t mode = f->info.st_mode & 07777;
    // Any bit for group or others refuses the file: 0600 and 0400 pass, 0640 is reported as
    // readable and 0620 as writable.
    if (mode & 0077) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
        const char* what = (mode & 0044) ? "readable" : "writable";
        return fail(path + " must not be " + what + " by others (mode " + octal + ")");
    }
    auto bytes = ostra::base::ReadAll(f->fd.get(), path, kMaxTokenFileSize);
    if (!bytes) return fail(bytes.error().message());
    return std::move(*bytes);
}

}  // namespace

Result<std::string> NewToken() {
    unsigned char raw[32];
    if (RAND_bytes(raw, sizeof raw) != 1) return fail("generating token: no random bytes");
    return base64url(raw, sizeof raw);
}

// The result is a view into value, so it must not outlive the caller's text. A bare scheme, or one
// followed only by blanks, gives nullopt rather than an empty token.
std::optional<std::string_view> BearerToken(std::string_view value) {
    // The scheme is case-insensitive; blanks around the credentials are not part of them.
    constexpr std::string_view scheme = "bearer ";
    if (value.size() <= scheme.size()) return std::nullopt;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(value[i])) != scheme[i]) return std::nullopt;
    value.remove_prefix(scheme.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.empty()) return std::nullopt;
    return value;
}

Result<Loaded> Token::Load(const std::string& path, Missing missing) {
    bool notFound = false;
    auto bytes = readTokenFile(path, &notFound);
    Loaded loaded = Loaded::Read;
    if (!bytes && notFound && missing == Missing::Create) {
        if (auto st = createTokenFile(path); !st) return failWrap(st.error(), "creating API token");
        // The new file is read back through the same checks, so the digest comes from what is on
        // disk.
        bytes = readTokenFile(path, &notFound);
        loaded = Loaded::Created;
    }
    if (!bytes && notFound && missing == Missing::Allow) {
        // A reload after the file was removed drops the earlier digest, and Enabled turns false.
        std::lock_guard lock(mu_);
        digest_.reset();
        return Loaded::None;
    }
    // Failures from here on return before digest_ is touched, so a failed reload leaves the token
    // loaded earlier in force.
    if (!bytes) return failWrap(bytes.error(), "reading API token");
    std::string_view text = *bytes;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '\t'))
        text.remove_suffix(1);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    if (text.empty()) return fail("reading API token: " + path + " is empty");
    if (text.find_first_of("\r\n") != std::string_view::npos)
        return fail("reading API token: " + path + " holds more than one line");
    Digest d = digestOf(text);
    // text is a view into these bytes, so they may be wiped only after the digest is taken.
    OPENSSL_cleanse(bytes->data(), bytes->size());
    std::lock_guard lock(mu_);
    digest_ = d;
    return loaded;
}

bool Token::Enabled() const {
    std::lock_guard lock(mu_);
    return digest_.has_value();
}

// Both sides are 32-byte digests, so the comparison has one length whatever was presented. Without
// a loaded token the answer is false; callers learn from Enabled whether a token is required at
// all.
bool Token::Matches(std::string_view presented) const {
    Digest given = digestOf(presented);
    std::lock_guard lock(mu_);
    return digest_ && CRYPTO_memcmp(given.data(), digest_->data(), given.size()) == 0;
}

// Returns the live slot of address, or null when there is none and create is false. The caller
// must hold mu_ for as long as it uses the pointer. A new slot comes back with zero failures and
// counts as live only once Fail has raised that.
Limiter::Slot* Limiter::find(std::string_view address, Clock::time_point now, bool create) {
    // The hash picks one of 1024 / 4 = 256 groups of four neighbouring slots: a hash of 517 gives
    // group 5, slots 20 to 23. An address is looked for only there, so a lookup costs at most four
    // comparisons.
    size_t base = (std::hash<std::string_view>{}(address) % (kSlots / kWays)) * kWays;
    Slot* victim = nullptr;
    int victimFailures = 0;
    for (size_t i = base; i < base + kWays; ++i) {
        Slot& s = slots_[i];
        bool live = s.failures > 0 && now - s.start < kWindow;
        if (live && s.address == address) return &s;
        // Reuse an expired slot first, else the one with the fewest failures.
        int failures = live ? s.failures : 0;
        if (!victim || failures < victimFailures) {
            victim = &s;
            victimFailures = failures;
        }
    }
    if (!create) return nullptr;
    victim->address.assign(address);
    victim->start = now;
    victim->failures = 0;
    return victim;
}

bool Limiter::Blocked(std::string_view address, Clock::time_point now) {
    // The relaxed load only decides whether the table is worth searching; the slots themselves are
    // read under the mutex.
    if (now.time_since_epoch().count() >= blockedUntil_.load(std::memory_order_relaxed))
        return false;
    std::lock_guard lock(mu_);
    Slot* s = find(address, now, false);
    return s && s->failures > kAllowed;
}

int Limiter::Fail(std::string_view address, Clock::time_point now) {
    std::lock_guard lock(mu_);
    Slot* s = find(address, now, true);
    // With kAllowed at 10, the eleventh failure is the first to block. The window runs from the
    // first failure and later ones do not extend it: failures from second 0 to second 20 block
    // until second 60.
    if (++s->failures > kAllowed) {
        int64_t until = (s->start + kWindow).time_since_epoch().count();
        // Only ever raised, since another address may be blocked for longer. Holding mu_ keeps two
        // calls from overwriting each other's later instant.
        if (until > blockedUntil_.load(std::memory_order_relaxed))
            blockedUntil_.store(until, std::memory_order_relaxed);
    }
    return s->failures;
}

}  // namespace central::auth
