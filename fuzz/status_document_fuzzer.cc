// Feeds arbitrary bytes to the status-document reader: every input must get
// an answer (a link or none) without a crash, and a link must be one the
// browser may be sent to.
#include <stddef.h>
#include <stdint.h>
#include <strings.h>

#include <string>

#include "status_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string document(reinterpret_cast<const char*>(data), size);
  zevadaz::statusReply reply;
  bool decoded = zevadaz::decodeStatus(document, &reply);
  std::string link = zevadaz::signInLink(document);
  if (!link.empty()) {
    bool web = strncasecmp(link.c_str(), "https://", 8) == 0 || strncasecmp(link.c_str(), "http://", 7) == 0;
    if (!decoded || link != reply.AuthURL || !web) __builtin_trap();
  }
  return 0;
}
