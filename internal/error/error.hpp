#pragma once
// Errors are values: a message that grows context on its way to the entry point.

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace ostra {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}

    const std::string& message() const { return message_; }

private:
    std::string message_;
};

template <typename T = void>
using Result = std::expected<T, Error>;

// An error result with the given text.
inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}

// "context: inner", as every layer reports the error it received.
inline Error wrap(const Error& inner, std::string_view context) {
    std::string text;
    text.reserve(context.size() + 2 + inner.message().size());
    text.append(context).append(": ").append(inner.message());
    return Error(std::move(text));
}

inline std::unexpected<Error> failWrap(const Error& inner, std::string_view context) {
    return std::unexpected<Error>(wrap(inner, context));
}

}  // namespace ostra

// Propagates the error of a Result<T> expression (T not void); yields its value otherwise.
#define OSTRA_TRY(expr)                                                   \
    ({                                                                    \
        auto&& ostra_try_result_ = (expr);                                \
        if (!ostra_try_result_) return std::unexpected(ostra_try_result_.error()); \
        std::move(*ostra_try_result_);                                    \
    })

// Propagates the error of a Result<void> expression.
#define OSTRA_CHECK(expr)                                                   \
    do {                                                                    \
        auto&& ostra_check_result_ = (expr);                                \
        if (!ostra_check_result_) return std::unexpected(ostra_check_result_.error()); \
    } while (0)
