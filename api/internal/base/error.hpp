#pragma once
// The server's own error value: a message that grows context on the way out.
#include <expected>
#include <string>
#include <utility>

namespace central {

struct Error {
    std::string message;
};

template <typename T>
using Result = std::expected<T, Error>;

// Status is the result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error{std::move(message)});
}

// wrap gives "context: inner", the way every layer adds its phrase.
inline std::unexpected<Error> wrap(const Error& inner, std::string_view context) {
    return std::unexpected(Error{std::string(context) + ": " + inner.message});
}

// errnoText is the operating system's text for an error number, spelled in lower case
// the way the platform we mirror prints it ("no such file or directory"): the base's.
std::string errnoText(int err);

// pathError gives "op path: reason", e.g. "open /etc/x: permission denied".
Error pathError(std::string_view op, std::string_view path, int err);

}  // namespace central
