// The studio's one result type: a value, or a message saying why there is none (with the code
// of the engine or the system that said so, where one did).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace studio {

struct Error {
    std::string message;
    int32_t code = 0;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Throws std::bad_variant_access when there is no value, so a test fails loudly.
    T& value() & { return std::get<0>(state_); }
    const T& value() const& { return std::get<0>(state_); }
    T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // Empty when there is a value.
    const std::string& error() const {
        static const std::string none;
        return ok() ? none : std::get<1>(state_).message;
    }
    int32_t code() const { return ok() ? 0 : std::get<1>(state_).code; }

private:
    std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : failed_(true), message_(std::move(error.message)), code_(error.code) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return message_; }
    int32_t code() const { return code_; }

private:
    bool failed_ = false;
    std::string message_;
    int32_t code_ = 0;
};

inline Error Fail(std::string message, int32_t code = 0) { return Error{std::move(message), code}; }

}  // namespace studio
