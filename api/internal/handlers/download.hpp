#pragma once
// Plain HTTP transfers for the boot assets: a file streamed to disk under a temporary
// name, and one POST whose answer is kept in memory. Both speak HTTP and HTTPS only, on
// the first request and on every redirect, and give up on a peer that stalls.
#include <cstdint>
#include <string>

#include "api/internal/base/error.hpp"

namespace central::handlers {

// What bounds one transfer: the time to connect, the slowest speed put up with (a transfer below
// lowSpeedLimit bytes per second for lowSpeedTime seconds ends), and the largest body taken.
struct TransferLimits {
    long connectTimeout = 30;
    long lowSpeedLimit = 1024;
    long lowSpeedTime = 60;
    uint64_t maxFileSize = uint64_t{1} << 30;
    // Takes OSTRA_DOWNLOAD_CONNECT_TIMEOUT, OSTRA_DOWNLOAD_LOW_SPEED_LIMIT and
    // OSTRA_DOWNLOAD_LOW_SPEED_TIME (positive whole numbers) when set, as ostra does.
    static TransferLimits FromEnvironment();
};

// Fetches url into filepath. Only a complete, non-empty 200 answer replaces the file; a failed,
// empty or broken-off transfer leaves the previous file (or none). Errors are one line, with what
// came from the peer made safe to log and show.
Result<void> downloadFile(const std::string& url, const std::string& filepath,
                          const TransferLimits& limits = TransferLimits::FromEnvironment());

// Sends body with the given content type and returns the body of a 2xx answer; any other status is
// an error that names it ("bad status: 404 Not Found"), and so is an answer longer than maxBytes.
Result<std::string> postText(const std::string& url, const std::string& contentType,
                             const std::string& body, size_t maxBytes = 1 << 20,
                             const TransferLimits& limits = TransferLimits::FromEnvironment());

// Prepares the transfer library; called once at start, before any thread.
void InitTransfers();

}  // namespace central::handlers
