// Error values: every operation that can fail returns one; nothing throws.
#ifndef ZEVADAZ_ERROR_H
#define ZEVADAZ_ERROR_H

#include <string>
#include <utility>

namespace zevadaz {

// Absent (failed() == false) on success; otherwise carries the message shown to the user.
struct Error {
  bool failed = false;
  std::string message;

  static Error none() { return Error(); }
  static Error fail(std::string text) { return Error{true, std::move(text)}; }
  explicit operator bool() const { return failed; }
  const char* c_str() const { return message.c_str(); }
};

// A path together with the error that explains its absence.
struct PathResult {
  std::string path;
  Error error;
};

}  // namespace zevadaz

#endif  // ZEVADAZ_ERROR_H
