// Feeds arbitrary bytes to the reader of the Mac's proxy settings: every
// input must get an answer without a crash, and a proxy it accepts must be
// one whose address cannot mean anything but a host and a port.
#include <stddef.h>
#include <stdint.h>

#include <optional>
#include <string>

#include "system_proxy.h"
#include "url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::optional<zevadaz::ProxySettings> settings = zevadaz::parseProxySettings(text);
  if (!settings) return 0;
  zevadaz::SystemProxy proxy = zevadaz::systemProxyFrom(*settings);
  if (proxy.kind == zevadaz::SystemProxy::Kind::kExplicit) {
    if (proxy.host.empty() || proxy.port < 1 || proxy.port > 65535) __builtin_trap();
    if (proxy.host.find_first_of("@/?#% \t\r\n[]") != std::string::npos) __builtin_trap();
  }
  // Each exception is tried against hosts of every kind, and against itself.
  for (const char* host : {"pkgs.example.com", "10.1.2.3", "fileserver", "::1", ""})
    (void)zevadaz::goesDirect(proxy, host, text);
  for (const std::string& entry : proxy.exceptions) (void)zevadaz::goesDirect(proxy, entry, entry);
  (void)zevadaz::hostOf(text);
  return 0;
}
