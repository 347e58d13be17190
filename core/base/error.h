// Errors as values. An Error carries the user-facing text (a plain sentence, lower case where it
// is produced), an optional wrapped cause, and an identity: a sentinel error made with
// NewSentinel can be recognised through any amount of wrapping with Is().
//
// Errors are immutable and cheap to copy (a shared pointer); any thread may use them.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace vornak {

// A typed payload an error may carry beside its text (the HTTP status of a service error, say).
// Callers find it through any wrapping with As<T>.
class ErrorDetail {
 public:
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  // An error with this text and no cause.
  explicit Error(std::string text);
  // An error whose full text is `text` and which wraps `cause` (the "%w" of a format: the caller
  // has already placed the cause's text inside `text`).
  Error(std::string text, const Error& cause);
  // An error with this text that carries `detail`.
  Error(std::string text, std::shared_ptr<const ErrorDetail> detail);

  const std::string& Message() const;
  // The wrapped cause, or nullptr.
  const Error* Cause() const;
  // The payload of this error itself (not of its causes), or nullptr.
  const ErrorDetail* Detail() const;

 private:
  friend Error NewSentinel(std::string text);
  friend bool Is(const Error& err, const Error& target);
  friend Error WrapAs(const Error& cause, const Error& sentinel);
  friend Error MarkAs(const Error& cause, const Error& sentinel);

  struct Node;
  Error() = default;
  // `cause` under `text`, recognised as `sentinel`.
  static Error marked(const Error& cause, const Error& sentinel, std::string text);
  std::shared_ptr<const Node> node_;
};

// A sentinel: an error with an identity of its own.
Error NewSentinel(std::string text);

// True when err, or any cause it wraps, is the sentinel `target` (or a copy of it).
bool Is(const Error& err, const Error& target);

// The first payload of type T on err or any cause it wraps, or nullptr.
template <typename T>
const T* As(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->Cause()) {
    if (const T* d = dynamic_cast<const T*>(e->Detail())) return d;
  }
  return nullptr;
}

// "context: cause text", wrapping cause.
Error Wrap(const Error& cause, std::string_view context);

// "sentinel text: cause text", wrapping cause, recognised as the sentinel by Is(): for a kind of
// failure (the service could not be reached) whose cause still tells the user what went wrong.
Error WrapAs(const Error& cause, const Error& sentinel);

// The cause itself, its text and payload unchanged, recognised as the sentinel by Is() too: for a
// kind of failure whose cause's own text already tells the user what went wrong (the service
// failed, and said how).
Error MarkAs(const Error& cause, const Error& sentinel);

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> Fail(const Error& err) { return std::unexpected(err); }

// Message of an expected's error, or "" when it holds a value.
template <typename T>
std::string ErrorText(const std::expected<T, Error>& r) {
  return r ? std::string() : r.error().Message();
}

}  // namespace vornak
