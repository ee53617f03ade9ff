#pragma once
// The engine's one error type: a kind and a text meant for people.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace sm {

enum class ErrorKind { Network, NotPlayable, Decode, Playback, Io };

class Error {
public:
    Error(ErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    static Error network(std::string text) { return {ErrorKind::Network, std::move(text)}; }
    static Error not_playable(std::string text) { return {ErrorKind::NotPlayable, std::move(text)}; }
    static Error decode(std::string text) { return {ErrorKind::Decode, std::move(text)}; }
    static Error playback(std::string text) { return {ErrorKind::Playback, std::move(text)}; }
    // An input/output error from the system; the text is the system's message.
    static Error io(std::error_code code);
    static Error io_errno(int err) { return io(std::error_code(err, std::generic_category())); }
    // An input/output error built from another library's failure.
    static Error io(std::string message) { return {ErrorKind::Io, std::move(message)}; }
    static Error not_a_stream() { return not_playable("Not a stream"); }

    ErrorKind kind() const { return kind_; }
    // The displayed text: the message itself, nothing before or after it.
    const std::string& fmt() const { return text_; }
    // The system error code of an input/output error (0 when built from a message).
    int code() const { return code_; }

    bool operator==(const Error& other) const = default;

private:
    ErrorKind kind_;
    std::string text_;
    int code_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;

using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// An absent value becomes "Not a stream".
template <class T>
Result<T> ok_or_not_a_stream(std::optional<T> value) {
    if (value) return std::move(*value);
    return fail(Error::not_a_stream());
}

}  // namespace sm
