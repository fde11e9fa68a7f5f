#pragma once
// Reading whole files that may come from anyone: bounded in size, never blocking on a FIFO
// or a device, with errors that name the file.

#include <sys/stat.h>

#include <cstddef>
#include <string>

#include "internal/base/fd.hpp"
#include "internal/error/error.hpp"

namespace ostra::base {

// The largest document (configuration, secrets, template, manifest) read whole.
inline constexpr size_t kMaxDocumentSize = size_t{64} << 20;

// A regular file open for reading, and what fstat said of that very file.
struct RegularFile {
    Fd fd;
    struct stat info {};
};

// Opens path for reading if, once links are followed, it is a regular file. The open does
// not block (a FIFO without a writer, a terminal), and anything else is refused before a
// byte is read: "read /p/x: not a regular file", "read /p/x: is a directory". ENOENT is
// reported with notFound set, so callers can tell it apart.
Result<RegularFile> OpenRegular(const std::string& path, bool* notFound = nullptr);

// Whole file, as a document: OpenRegular's rules, and at most limit bytes (a larger one is
// refused without reading it: "read /p/x: file too large (the limit is 64 MiB)").
Result<std::string> ReadFile(const std::string& path, bool* notFound = nullptr,
                             size_t limit = kMaxDocumentSize);

// Reads fd to its end, refusing more than limit bytes; errors read "read <name>: ...".
Result<std::string> ReadAll(int fd, const std::string& name, size_t limit = kMaxDocumentSize);

}  // namespace ostra::base
