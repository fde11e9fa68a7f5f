#pragma once
// Plain HTTP transfers for the boot assets: a file streamed to disk under a temporary
// name, and one POST whose answer is kept in memory.
#include <string>

#include "api/internal/base/error.hpp"

namespace central::handlers {

// downloadFile fetches url into filepath. Only a complete 200 answer replaces the file;
// a failed or broken-off transfer leaves the previous file (or none).
Status downloadFile(const std::string& url, const std::string& filepath);

// postText sends body with the given content type and returns the answer's body
// (whatever its status), at most maxBytes of it.
Result<std::string> postText(const std::string& url, const std::string& contentType, const std::string& body,
                             size_t maxBytes = 1 << 20);

// InitTransfers prepares the transfer library; called once at start, before any thread.
void InitTransfers();

}  // namespace central::handlers
