// Which protocols a request and its redirects may use. libcurl names them
// in a text since 7.85; macOS 12 has 7.77, which knows only a bitmask.
#ifndef ZEVADAZ_PROTOCOLS_H
#define ZEVADAZ_PROTOCOLS_H

#include <curl/curl.h>

namespace zevadaz {

// Limits `handle` and every redirect to `protocols` ("https" or
// "http,https"), by name where the library in use can, else by bitmask.
// False when the library can keep neither: the request must not run.
bool restrictProtocols(CURL* handle, const char* protocols);

// The same with the bitmask options only, as on a library before 7.85.
bool restrictProtocolsByMask(CURL* handle, const char* protocols);

}  // namespace zevadaz

#endif  // ZEVADAZ_PROTOCOLS_H
