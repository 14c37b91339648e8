/*
 * Turns the client's JSON status and settings documents into plain values: states, links, names,
 * warnings. The JSON readers go through parseObject, which reduces bad input to a single discarded
 * value, then look members up with findMember and check a member's type before taking its value,
 * so odd input ends in an empty, default or false answer rather than an exception. Separate
 * helpers work on bare text: versions, timestamps and server addresses are parsed into numbers or
 * parts, so that they can be compared by value and not by spelling. Nothing is kept between calls,
 * so they may come in any order.
 */
#include "status_document.h"

#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "text.h"
#include "url.h"

namespace zevadaz {

namespace {

bool startsWithNoCase(const std::string& text, const char* prefix) {
  size_t n = strlen(prefix);
  return text.size() >= n && strncasecmp(text.c_str(), prefix, n) == 0;
}

// The member `name`, by exact name or, failing that, in any letter case.
nlohmann::json::const_iterator findMember(const nlohmann::json& doc, const char* name) {
  // `doc` must be an object, since asking an iterator over anything else for its key() throws;
  // callers check first. The exact name goes first, so a document holding both "Health" and
  // "health" gives the former.
  auto member = doc.find(name);
  if (member != doc.end()) return member;
  size_t length = strlen(name);
  // The size test also refuses a key with a NUL inside, where strcasecmp would stop reading and
  // see a match.
  for (auto it = doc.begin(); it != doc.end(); ++it)
    if (it.key().size() == length && strcasecmp(it.key().c_str(), name) == 0) return it;
  return doc.end();
}

// Parses without exceptions: a malformed document is an answer, not an
// error. Discarded unless the whole text is one JSON object.
nlohmann::json parseObject(const std::string& document) {
  nlohmann::json doc = nlohmann::json::parse(document, nullptr, false);
  // Valid JSON of another kind, such as a list or a number, becomes discarded too, so callers have
  // one failure to test for.
  if (!doc.is_object()) return nlohmann::json(nlohmann::json::value_t::discarded);
  return doc;
}

std::string backendStateOf(const nlohmann::json& doc) {
  if (doc.is_discarded()) return "";
  auto member = findMember(doc, "BackendState");
  return member != doc.end() && member->is_string() ? member->get<std::string>() : "";
}

// An address taken apart for sameServer; `path` keeps any query.
struct ServerAddress {
  std::string scheme, host, port, path;
};

bool parseAddress(const std::string& url, ServerAddress* out) {
  Url parsed;
  if (!parseUrl(url, &parsed)) return false;
  out->scheme = parsed.scheme;
  out->host = lowered(parsed.host);
  out->port = parsed.port;
  if (out->port.empty()) out->port = out->scheme == "https" ? "443" : out->scheme == "http" ? "80" : "";
  out->path = parsed.path;
  while (!out->path.empty() && out->path.back() == '/') out->path.pop_back();
  // Added after the slashes are stripped, so "/a/" with query "x=/" gives "/a?x=/": slashes that
  // end the query still count.
  if (!parsed.query.empty()) out->path += "?" + parsed.query;
  return true;
}

// The text member `name` of `doc` (matched as findMember does), or "".
std::string textMember(const nlohmann::json& doc, const char* name) {
  // Guards findMember's precondition; signedInAs passes a user entry here without checking that it
  // is an object.
  if (!doc.is_object()) return "";
  auto member = findMember(doc, name);
  return member != doc.end() && member->is_string() ? member->get<std::string>() : "";
}


// Where `needle` (lower case) starts in `text`, in any letter case.
size_t findNoCase(const std::string& text, const std::string& needle) { return lowered(text).find(needle); }

}  // namespace

std::string loginError(const std::string& document) {
  const nlohmann::json doc = parseObject(document);
  if (doc.is_discarded()) return "";
  auto health = findMember(doc, "Health");
  if (health == doc.end() || !health->is_array()) return "";
  for (const nlohmann::json& entry : *health) {
    if (!entry.is_string()) continue;
    const std::string text = entry.get<std::string>();
    if (findNoCase(text, "last login error") == std::string::npos) continue;
    // Clients since 1.70 write the first form, older ones the second.
    for (const std::string lead : {"the last login error was: ", "last login error="}) {
      // The position comes from the lowered copy but cuts the original text, which keeps the
      // error's own letter case; this relies on lowered() keeping every byte's position.
      size_t at = findNoCase(text, lead);
      if (at == std::string::npos) continue;
      std::string error = trimmed(text.substr(at + lead.size()));
      if (!error.empty()) return error;
    }
    // Reached when neither lead is present or nothing but blanks follows it. The first entry that
    // mentions the error decides; later ones are not read.
    return trimmed(text);
  }
  return "";
}

std::string clientVersion(const std::string& document) { return textMember(parseObject(document), "Version"); }

Version parseVersion(const std::string& text) {
  Version version;
  size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    // A dot counts only with a digit after it: "1.80." and "1.80-rc" both stop at "1.80" and leave
    // the third part 0.
    if (part > 0 && !(at + 1 < text.size() && text[at] == '.' && isdigit(static_cast<unsigned char>(text[at + 1]))))
      break;
    if (part > 0) ++at;
    size_t start = at;
    while (at < text.size() && isdigit(static_cast<unsigned char>(text[at]))) {
      // Beyond any version there is: held, not overflowed.
      if (version.parts[part] < 1000000000LL) version.parts[part] = version.parts[part] * 10 + (text[at] - '0');
      ++at;
    }
    // Only the first part can be empty here, since the test above has already seen a digit for the
    // others.
    if (at == start) return Version();
  }
  version.known = true;
  version.text = text.substr(0, at);
  return version;
}

// Numbers, not text, decide: 1.9.0 is older than 1.80.0 because 9 < 80. Equal versions are not
// older. An unknown version has all parts 0 and would pass for a very old one, so check `known`
// first.
bool olderThan(const Version& a, const Version& b) {
  for (int part = 0; part < 3; ++part)
    if (a.parts[part] != b.parts[part]) return a.parts[part] < b.parts[part];
  return false;
}

// Fills in what it can and returns early at the first gap, so a result may hold a name and address
// but no login.
SignedInAs signedInAs(const std::string& document) {
  const nlohmann::json doc = parseObject(document);
  SignedInAs as;
  if (doc.is_discarded()) return as;
  auto tailnet = findMember(doc, "CurrentTailnet");
  if (tailnet != doc.end() && tailnet->is_object()) as.tailnet = textMember(*tailnet, "Name");
  auto self = findMember(doc, "Self");
  if (self == doc.end() || !self->is_object()) return as;
  std::string dnsName = textMember(*self, "DNSName");
  // Without a dot, find gives npos and substr keeps the whole name.
  as.name = dnsName.substr(0, dnsName.find('.'));
  if (as.name.empty()) as.name = textMember(*self, "HostName");
  auto ips = findMember(*self, "TailscaleIPs");
  if (ips != self->end() && ips->is_array() && !ips->empty() && ips->front().is_string())
    as.address = ips->front().get<std::string>();
  auto userId = findMember(*self, "UserID");
  auto users = findMember(doc, "User");
  if (userId == self->end() || users == doc.end() || !users->is_object()) return as;
  std::string key;
  // The user table's keys are text, so the number is written out in decimal. The library holds
  // non-negative integers as unsigned and also calls them integers, so this test comes first, or
  // values beyond long long would be misread.
  if (userId->is_number_unsigned())
    key = std::to_string(userId->get<unsigned long long>());
  else if (userId->is_number_integer())
    key = std::to_string(userId->get<long long>());
  else
    return as;
  auto user = users->find(key);
  if (user != users->end()) as.login = textMember(*user, "LoginName");
  return as;
}

Connection connectionOf(const std::string& document) {
  const nlohmann::json doc = parseObject(document);
  Connection connection;
  if (doc.is_discarded()) return connection;
  auto self = findMember(doc, "Self");
  if (self != doc.end() && self->is_object()) {
    auto online = findMember(*self, "Online");
    // An absent or non-boolean member leaves kUnsaid, which keeps "not told" apart from "offline".
    if (online != self->end() && online->is_boolean())
      connection.online = online->get<bool>() ? Connection::Online::kYes : Connection::Online::kNo;
    connection.keyExpiry = textMember(*self, "KeyExpiry");
  }
  auto health = findMember(doc, "Health");
  if (health != doc.end() && health->is_array())
    for (const nlohmann::json& entry : *health) {
      std::string text = entry.is_string() ? trimmed(entry.get<std::string>()) : "";
      if (!text.empty()) connection.health.push_back(text);
    }
  // The client builds the list from a map, in another order each call: one
  // fixed order, each warning once, shows the same screen every run.
  std::sort(connection.health.begin(), connection.health.end());
  // std::unique drops only neighbouring duplicates, so it depends on the sort above.
  connection.health.erase(std::unique(connection.health.begin(), connection.health.end()), connection.health.end());
  return connection;
}

namespace {

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before. 1970-01-01 becomes year 1969, era 4, yoe 369, doy 306, doe 135080; 4 * 146097 +
  // 135080 - 719468 = 0.
  y -= m <= 2;
  // Rounds down for negative years too, where plain division would round towards zero, so yoe
  // stays within 0 to 399.
  long long era = (y >= 0 ? y : y - 399) / 400;
  unsigned yoe = static_cast<unsigned>(y - era * 400);
  unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Takes digits only, with no sign or blank, and sets *value only on success. Callers ask for at
// most four digits, so the int cannot overflow.
bool digitsAt(const std::string& text, size_t at, size_t count, int* value) {
  if (at + count > text.size()) return false;
  int v = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (!isdigit(static_cast<unsigned char>(text[i]))) return false;
    v = v * 10 + (text[i] - '0');
  }
  *value = v;
  return true;
}

}  // namespace

bool parseTimestamp(const std::string& text, long long* when) {
  int year, month, day, hour, minute, second;
  // The length test must stand before the direct looks at text[4] to text[16]; digitsAt checks its
  // own bounds.
  if (!digitsAt(text, 0, 4, &year) || text.size() < 19 || text[4] != '-' || !digitsAt(text, 5, 2, &month) ||
      text[7] != '-' || !digitsAt(text, 8, 2, &day) || (text[10] != 'T' && text[10] != 't') ||
      !digitsAt(text, 11, 2, &hour) || text[13] != ':' || !digitsAt(text, 14, 2, &minute) || text[16] != ':' ||
      !digitsAt(text, 17, 2, &second))
    return false;
  static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is checked before it indexes the table. Second 60, a leap second, is accepted and
  // counts as the first second of the next minute.
  if (month < 1 || month > 12 || day < 1 || day > monthDays[month - 1] || (month == 2 && day == 29 && !leap) ||
      hour > 23 || minute > 59 || second > 60)
    return false;
  // A fraction is checked but dropped, so the result is in whole seconds.
  size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    size_t digits = at + 1;
    while (digits < text.size() && isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits == at + 1) return false;
    at = digits;
  }
  long long offset = 0;
  if (at + 1 == text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    // UTC
  } else if (at + 6 == text.size() && (text[at] == '+' || text[at] == '-') && text[at + 3] == ':') {
    int hours, minutes;
    if (!digitsAt(text, at + 1, 2, &hours) || !digitsAt(text, at + 4, 2, &minutes) || hours > 23 || minutes > 59)
      return false;
    // The offset is taken off local time to reach UTC: "11:15:00+02:00" gives 7200, hence
    // 09:15:00.
    offset = (hours * 60 + minutes) * 60LL * (text[at] == '+' ? 1 : -1);
  } else {
    // A time without a zone, or with text after it, is refused.
    return false;
  }
  *when = daysFromCivil(year, month, day) * 86400 + hour * 3600LL + minute * 60LL + second - offset;
  return true;
}

bool controlServer(const std::string& prefs, std::string* url) {
  const nlohmann::json doc = parseObject(prefs);
  if (doc.is_discarded()) return false;
  auto member = findMember(doc, "ControlURL");
  *url = member != doc.end() && member->is_string() ? member->get<std::string>() : "";
  return true;
}

bool sameServer(const std::string& a, const std::string& b) {
  ServerAddress x, y;
  // An address that cannot be parsed equals nothing, not even itself.
  if (!parseAddress(a, &x) || !parseAddress(b, &y)) return false;
  return x.scheme == y.scheme && x.host == y.host && x.port == y.port && x.path == y.path;
}

// The record is written only when the link is text; otherwise it keeps what it held, so pass a
// fresh one, as signInLink does.
bool decodeStatus(const std::string& document, statusReply* reply) {
  const nlohmann::json doc = parseObject(document);
  if (doc.is_discarded()) return false;
  auto member = findMember(doc, "AuthURL");
  if (member == doc.end() || member->is_null()) return true;
  if (!member->is_string()) return false;
  reply->AuthURL = member->get<std::string>();
  return true;
}

ServiceState serviceState(const std::string& document) {
  const nlohmann::json doc = parseObject(document);
  if (doc.is_discarded()) return ServiceState::kNoStatus;
  // An object without a readable BackendState yields "" and so counts as kAnswers.
  return backendStateOf(doc) == "NoState" ? ServiceState::kStarting : ServiceState::kAnswers;
}

std::string backendState(const std::string& document) { return backendStateOf(parseObject(document)); }

bool hasSession(const std::string& document) {
  // A state that cannot be read is none: nothing showed a session.
  std::string state = backendState(document);
  return !state.empty() && state != "NeedsLogin" && state != "NoState";
}

bool namesUnsupportedVersion(const std::string& words) {
  return lowered(words).find("unsupported client version") != std::string::npos;
}

std::string signInLink(const std::string& document) {
  statusReply reply;
  if (!decodeStatus(document, &reply)) return "";
  // Only a web address goes to the browser: "open" would take "-a..." as an
  // option and "file:..." as a local file.
  const std::string& url = reply.AuthURL;
  bool web = (startsWithNoCase(url, "https://") && url.size() > 8) ||
             (startsWithNoCase(url, "http://") && url.size() > 7);
  return web ? url : "";
}

}  // namespace zevadaz
