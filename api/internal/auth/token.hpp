#pragma once
// Access control for change requests: the API token kept in a file, compared in constant
// time, and a per-address limit on wrong tokens.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/internal/base/error.hpp"

namespace central::auth {

// Whether a missing token file is created (production) or means "no token" (development).
enum class Missing { Create, Allow };

// What Load found.
enum class Loaded { None, Read, Created };

// The API token, or none. It is loaded at start and again on SIGHUP; only its digest is kept, so
// the comparison cost does not depend on where the texts differ.
class Token {
public:
    // Reads the one-line file at path. A missing file is created with a fresh token (mode 0600) or
    // leaves the server without a token, as `missing` says.
    Result<Loaded> Load(const std::string& path, Missing missing);
    // Whether change requests must carry the token.
    bool Enabled() const;
    // Compares a presented token with the loaded one in constant time.
    bool Matches(std::string_view presented) const;

private:
    using Digest = std::array<unsigned char, 32>;
    mutable std::mutex mu_;
    std::optional<Digest> digest_;
};

// A fresh token: 32 random bytes in unpadded base64url.
Result<std::string> NewToken();

// Extracts the credentials of an "Authorization: Bearer <token>" value.
std::optional<std::string_view> BearerToken(std::string_view authorization);

// Counts wrong tokens per address in one-minute windows, in a fixed-size table: an address with
// more than kAllowed in its window is refused until the window ends.
class Limiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kAllowed = 10;
    static constexpr auto kWindow = std::chrono::minutes(1);

    // Whether the address is refused right now.
    bool Blocked(std::string_view address, Clock::time_point now = Clock::now());
    // Records one wrong token and returns the address's count in its window.
    int Fail(std::string_view address, Clock::time_point now = Clock::now());

private:
    struct Slot {
        std::string address;
        Clock::time_point start{};
        int failures = 0;
    };
    static constexpr size_t kSlots = 1024;
    static constexpr size_t kWays = 4;
    Slot* find(std::string_view address, Clock::time_point now, bool create);

    std::mutex mu_;
    std::array<Slot, kSlots> slots_{};
    // No address is blocked before this instant: the common case costs one atomic load.
    std::atomic<int64_t> blockedUntil_{0};
};

}  // namespace central::auth
