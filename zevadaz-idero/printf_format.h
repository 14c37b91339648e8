// Printf-style functions: the attribute that has the compiler check a
// format against its arguments, and the formatting of one into a string.
#ifndef ZEVADAZ_PRINTF_FORMAT_H
#define ZEVADAZ_PRINTF_FORMAT_H

#include <stdarg.h>

#include <optional>
#include <string>

#define ZEVADAZ_PRINTF(f, a) __attribute__((format(printf, f, a)))

namespace zevadaz {

// `format` with `args`, whatever its length; nothing when vsnprintf fails.
std::optional<std::string> vformatted(const char* format, va_list args) ZEVADAZ_PRINTF(1, 0);

}  // namespace zevadaz

#endif  // ZEVADAZ_PRINTF_FORMAT_H
