// Addresses, read by libcurl's URL parser: the one reading of an address
// for the record, the proxy rules and the comparison of servers.
#ifndef ZEVADAZ_URL_H
#define ZEVADAZ_URL_H

#include <stddef.h>

#include <string>

namespace zevadaz {

// The parts of an absolute address, as libcurl reads them.
struct Url {
  std::string scheme;        // in lower case
  bool credentials = false;  // it names a user, a password or login options
  std::string host;          // as written; an IPv6 address in brackets
  std::string port;          // "" when none is written
  std::string path;          // at least "/"
  std::string query;         // without its "?"; "" when none
};

// Reads `text` as an absolute address of any scheme. False when libcurl
// cannot read it (no scheme, a port that is no number, ...).
bool parseUrl(const std::string& text, Url* url);

// Where what follows "SCHEME://" begins when `text` starts with a scheme
// (a letter, then letters, digits, "+", "-" or "."), else 0: a proxy
// setting may be written without one, and its password may hold "://".
size_t afterScheme(const std::string& text);

// The host of an address such as "https://user@host:443/path" (an IPv6
// address without brackets), or "" when it cannot be read.
std::string hostOf(const std::string& url);

}  // namespace zevadaz

#endif  // ZEVADAZ_URL_H
