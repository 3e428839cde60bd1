// Errors are values: every step that can fail returns Result<T> or Status.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tavrin {

struct Error {
  std::string message;
};

// A value or an error. [[nodiscard]]: an ignored failure is a bug; where a
// failure really changes nothing, say so with `(void)` and a comment.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace tavrin

// Evaluates a Result/Status expression; on error returns it from the calling
// function, otherwise yields the value. Keeps call sites flat.
#define TAVRIN_TRY(...)                                              \
  ({                                                                 \
    auto _tavrin_try_result = (__VA_ARGS__);                         \
    if (!_tavrin_try_result)                                         \
      return std::unexpected(std::move(_tavrin_try_result).error()); \
    std::move(_tavrin_try_result).value();                           \
  })
