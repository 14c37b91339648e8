// Reading the sign-in link from the client's "status --json" document.
#ifndef ZEVADAZ_STATUS_DOCUMENT_H
#define ZEVADAZ_STATUS_DOCUMENT_H

#include <string>
#include <vector>

namespace zevadaz {

// The record decoded from the status document.
struct statusReply {
  std::string AuthURL;
};

// Decodes one whole JSON object into `reply`, taking the member "AuthURL" by
// exact name or, failing that, in any letter case; null leaves it empty.
// False for anything else: not JSON, trailing data, not an object, or an
// "AuthURL" that is neither text nor null.
bool decodeStatus(const std::string& document, statusReply* reply);

// What a "status --json" document says of the client's service.
enum class ServiceState {
  kAnswers,   // a JSON object whose BackendState is anything but "NoState"
  kStarting,  // a JSON object whose BackendState is "NoState"
  kNoStatus,  // anything else: no output, not JSON, not an object
};
// Reads the document as decodeStatus does; "BackendState" is matched by
// exact name or, failing that, in any letter case.
ServiceState serviceState(const std::string& document);

// The document's BackendState ("Running", "NeedsLogin", ...), matched as
// serviceState matches it; "" when it has none that is text.
std::string backendState(const std::string& document);

// Whether the document's BackendState says the client has a session: any
// state but "NeedsLogin" and "NoState" (none, or not yet known); a
// document without one (not read, not JSON) shows none.
bool hasSession(const std::string& document);

// Whether `words` (the client's, or a coordination server's) say that the
// client's version is refused: "unsupported client version", in any case.
bool namesUnsupportedVersion(const std::string& words);

// The sign-in link the document carries: a non-empty AuthURL that is an
// absolute http or https URL. "" when there is none yet.
std::string signInLink(const std::string& document);

// Reads the coordination server from the client's settings ("debug prefs",
// one JSON object): its member "ControlURL", matched as BackendState is, into
// *url ("" when it is absent, null or not text: the vendor's own server).
// False when the document is not one JSON object.
bool controlServer(const std::string& prefs, std::string* url);

// Whether two https or http addresses name the same server: scheme and host
// in any letter case, the scheme's own port written or not, and the path
// without its trailing slashes.
bool sameServer(const std::string& a, const std::string& b);

// The client's own word on why it cannot sign in: the first entry of the
// document's "Health" (a list of texts) that mentions "last login error" in
// any letter case, as what follows "The last login error was: " or "last
// login error=" in it, trimmed, or the whole entry. "" when there is none.
std::string loginError(const std::string& document);

// The client's version: the document's text "Version", or "".
std::string clientVersion(const std::string& document);

// A version as MAJOR.MINOR.PATCH, read from the start of a text such as
// "1.58.2-t1234abcd-g5678" or "1.80" (a missing part counts 0). Unknown
// when the text does not start with a digit.
struct Version {
  bool known = false;
  long long parts[3] = {0, 0, 0};
  std::string text;  // the part read: "1.58.2", "1.80"
};
Version parseVersion(const std::string& text);

// Whether the known version `a` is older than the known version `b`, part
// by part, as numbers.
bool olderThan(const Version& a, const Version& b);

// Who this Mac is on the network, by the document: every member "" when
// the document does not say.
struct SignedInAs {
  std::string name;     // Self.DNSName before its first dot, or else Self.HostName
  std::string address;  // the first of Self.TailscaleIPs
  std::string login;    // User[<Self.UserID in decimal>].LoginName
  std::string tailnet;  // CurrentTailnet.Name
};
SignedInAs signedInAs(const std::string& document);

// What the document says of this Mac once signed in; members matched as
// BackendState is.
struct Connection {
  enum class Online { kUnsaid, kYes, kNo };
  Online online = Online::kUnsaid;  // Self.Online, when it is true or false
  std::string keyExpiry;            // Self.KeyExpiry as written, "" when absent
  std::vector<std::string> health;  // the texts of "Health", trimmed, empty ones left out, sorted, each once
};
Connection connectionOf(const std::string& document);

// A time as RFC 3339 writes it ("2027-06-30T09:15:00Z", "...T11:15:00.5+02:00"),
// in seconds since the epoch, into *when. False for anything else.
bool parseTimestamp(const std::string& text, long long* when);

}  // namespace zevadaz

#endif  // ZEVADAZ_STATUS_DOCUMENT_H
