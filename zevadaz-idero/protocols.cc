// The bitmask options are kept as the fallback for an older libcurl at run
// time (the headers may be newer than the library); their deprecation is known.
#define CURL_DISABLE_DEPRECATION
#include "protocols.h"

#include <string.h>

namespace zevadaz {

bool restrictProtocols(CURL* handle, const char* protocols) {
#if LIBCURL_VERSION_NUM >= 0x075500
  if (curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
      curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK)
    return true;
#endif
  return restrictProtocolsByMask(handle, protocols);
}

bool restrictProtocolsByMask(CURL* handle, const char* protocols) {
  long mask = strcmp(protocols, "https") == 0 ? CURLPROTO_HTTPS : CURLPROTO_HTTP | CURLPROTO_HTTPS;
  return curl_easy_setopt(handle, CURLOPT_PROTOCOLS, mask) == CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS, mask) == CURLE_OK;
}

}  // namespace zevadaz
