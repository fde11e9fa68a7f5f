#pragma once
// Errors are values: a message that grows context on its way to the entry point.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace ostra {

// How the entry point reports an error: a failure record, or only exit status 1 for
// commands that answer through their status (`get --check`), or only exit status 2 for a
// comparison that found differences (`app deploy --diff --exit-code`).
enum class ErrorKind : uint8_t { Failure, StatusOnly, Differences };

class Error {
public:
    Error() = default;
    explicit Error(std::string message, ErrorKind kind = ErrorKind::Failure)
        : message_(std::move(message)), kind_(kind) {}

    const std::string& message() const { return message_; }
    ErrorKind kind() const { return kind_; }

private:
    std::string message_;
    ErrorKind kind_ = ErrorKind::Failure;
};

template <typename T = void>
using Result = std::expected<T, Error>;

// An error result with the given text.
inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}

// An error the entry point reports as exit status 1 and nothing else.
inline std::unexpected<Error> failStatusOnly(std::string why) {
    return std::unexpected<Error>(Error(std::move(why), ErrorKind::StatusOnly));
}

// Differences found: exit status 2 and nothing else.
inline std::unexpected<Error> failDifferences(std::string why) {
    return std::unexpected<Error>(Error(std::move(why), ErrorKind::Differences));
}

// "context: inner", as every layer reports the error it received; the kind is kept.
inline Error wrap(const Error& inner, std::string_view context) {
    std::string text;
    text.reserve(context.size() + 2 + inner.message().size());
    text.append(context).append(": ").append(inner.message());
    return Error(std::move(text), inner.kind());
}

inline std::unexpected<Error> failWrap(const Error& inner, std::string_view context) {
    return std::unexpected<Error>(wrap(inner, context));
}

}  // namespace ostra

// Propagates the error of a Result<T> expression (T not void); yields its value otherwise.
#define OSTRA_TRY(expr)                                                            \
    ({                                                                             \
        auto&& ostra_try_result_ = (expr);                                         \
        if (!ostra_try_result_) return std::unexpected(ostra_try_result_.error()); \
        std::move(*ostra_try_result_);                                             \
    })

// Propagates the error of a Result<void> expression.
#define OSTRA_CHECK(expr)                                                              \
    do {                                                                               \
        auto&& ostra_check_result_ = (expr);                                           \
        if (!ostra_check_result_) return std::unexpected(ostra_check_result_.error()); \
    } while (0)
