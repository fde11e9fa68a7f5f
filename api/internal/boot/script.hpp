#pragma once
// The iPXE boot script: it picks the kernel and initramfs by iPXE's own build
// architecture, so every loader dnsmasq hands out boots the files built for it.
#include <string>

#include "api/internal/config/config.hpp"

namespace central::boot {

// The boot.ipxe of cfg: a section per architecture, with the files' URLs on config::BootURLHost; an
// architecture without downloaded files says so and stops.
std::string Script(const config::Config& cfg);

}  // namespace central::boot
