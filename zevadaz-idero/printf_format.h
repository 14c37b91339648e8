// The attribute that has the compiler check a printf-style function's
// format against its arguments.
#ifndef ZEVADAZ_PRINTF_FORMAT_H
#define ZEVADAZ_PRINTF_FORMAT_H

#define ZEVADAZ_PRINTF(f, a) __attribute__((format(printf, f, a)))

#endif  // ZEVADAZ_PRINTF_FORMAT_H
