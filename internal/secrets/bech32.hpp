#pragma once
// Bech32 (BIP 173) as age spells its keys: "age1..." recipients, "AGE-SECRET-KEY-1..."
// identities. Unlike BIP 173, no length limit; a mixed-case text is refused.

#include <string>
#include <string_view>

#include "internal/error/error.hpp"

namespace ostra::secrets::detail {

// hrp in lower case; upper-cases the whole text when upper is set.
std::string Bech32Encode(std::string_view hrp, std::string_view data, bool upper);

struct Bech32 {
    std::string hrp;   // lower case
    std::string data;  // the 8-bit bytes
};
Result<Bech32> Bech32Decode(std::string_view text);

}  // namespace ostra::secrets::detail
