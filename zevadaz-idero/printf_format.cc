/*
 * Formats into a stack buffer, and again into an exactly sized string when that overflows.
 */
#include "printf_format.h"

#include <stdarg.h>
#include <stdio.h>

namespace zevadaz {

std::optional<std::string> vformatted(const char* format, va_list args) {
  va_list copy;
  // One pass uses up a va_list; args stays fresh for the second.
  va_copy(copy, args);
  char small[512];
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::nullopt;
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  // 512 characters need 513 bytes: vsnprintf's NUL, dropped below.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(text.data(), text.size(), format, args);
  text.pop_back();
  return text;
}

}  // namespace zevadaz
