#include "record.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "descriptor.h"
#include "system_proxy.h"
#include "url.h"

namespace zevadaz {

namespace {

constexpr char kPrefix[] = "zevadaz-idero_";
constexpr char kSuffix[] = ".log";
// The time's shape in a name (UTC): 2026-12-15-165203.
constexpr char kStampShape[] = "dddd-dd-dd-dddddd";

struct Record {
  Descriptor file;
  std::string path;
  std::chrono::steady_clock::time_point start;
  struct timespec startedAt;  // the same moment, for recordFromSignalHandler
  std::string failure;        // why the last open failed
};

Record& record() {
  static Record r;
  return r;
}

// The stamp and the number (1 for none) of a record's name, or false when
// `name` does not have a record's form.
bool parseRecordName(const std::string& name, std::string* stamp, long* number) {
  const size_t prefix = sizeof kPrefix - 1, shape = sizeof kStampShape - 1, suffix = sizeof kSuffix - 1;
  if (name.size() < prefix + shape + suffix || name.compare(0, prefix, kPrefix) != 0) return false;
  for (size_t i = 0; i < shape; ++i) {
    char c = name[prefix + i];
    if (kStampShape[i] == 'd' ? !isdigit(static_cast<unsigned char>(c)) : c != kStampShape[i]) return false;
  }
  *stamp = name.substr(prefix, shape);
  size_t i = prefix + shape;
  *number = 1;
  if (name[i] == '_') {
    size_t digits = ++i;
    while (i < name.size() && isdigit(static_cast<unsigned char>(name[i])) && i - digits < 9) ++i;
    if (i == digits || name[digits] == '0') return false;
    *number = std::stol(name.substr(digits, i - digits));
  }
  return name.compare(i, std::string::npos, kSuffix) == 0;
}

// Removes records in `dir` so that `keep` remain: first those whose time
// lies after `stamp` (written while the clock was wrong, they would
// otherwise outlive every newer run's), then the oldest. Returns the highest
// number that a record of `stamp` had (0 when there was none), so that a
// newer one is never given a number that sorts it among the older.
long removeOldest(int dir, size_t keep, const std::string& stamp) {
  int listed = dup(dir);
  if (listed < 0) return 0;
  std::unique_ptr<DIR, int (*)(DIR*)> entries(fdopendir(listed), closedir);
  if (!entries) {
    close(listed);
    return 0;
  }
  struct Found {
    std::string stamp;
    long number;
    std::string name;
  };
  std::vector<Found> found;
  while (dirent* entry = readdir(entries.get())) {
    Found f;
    f.name = entry->d_name;
    if (parseRecordName(f.name, &f.stamp, &f.number)) found.push_back(f);
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.stamp != b.stamp ? a.stamp < b.stamp : a.number < b.number;
  });
  long highest = 0;
  for (const Found& f : found)
    if (f.stamp == stamp) highest = std::max(highest, f.number);
  // Those from the future first, then from the oldest.
  std::stable_partition(found.begin(), found.end(), [&stamp](const Found& f) { return f.stamp > stamp; });
  for (size_t i = 0; i + keep < found.size(); ++i) unlinkat(dir, found[i].name.c_str(), 0);
  return highest;
}

bool makeDirectory(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

}  // namespace

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0 when the bytes
// there are not one.
size_t sequenceLength(const std::string& text, size_t i) {
  auto at = [&text](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0; };
  unsigned char u = at(i);
  auto tail = [&at](size_t k) { return at(k) >= 0x80 && at(k) <= 0xbf; };
  if (u < 0x80) return 1;
  if (u >= 0xc2 && u <= 0xdf) return tail(i + 1) ? 2 : 0;
  if (u >= 0xe0 && u <= 0xef) {
    unsigned char lo = u == 0xe0 ? 0xa0 : 0x80, hi = u == 0xed ? 0x9f : 0xbf;
    return at(i + 1) >= lo && at(i + 1) <= hi && tail(i + 2) ? 3 : 0;
  }
  if (u >= 0xf0 && u <= 0xf4) {
    unsigned char lo = u == 0xf0 ? 0x90 : 0x80, hi = u == 0xf4 ? 0x8f : 0xbf;
    return at(i + 1) >= lo && at(i + 1) <= hi && tail(i + 2) && tail(i + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string flattened(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t length = sequenceLength(text, i);
    unsigned char u = static_cast<unsigned char>(text[i]);
    unsigned char next = length > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
    unsigned char third = length > 2 ? static_cast<unsigned char>(text[i + 2]) : 0;
    // U+200E, U+200F, U+2028, U+2029, U+202A-U+202E; then U+2066-U+2069.
    bool general = u == 0xe2 && next == 0x80 && (third == 0x8e || third == 0x8f || (third >= 0xa8 && third <= 0xae));
    bool isolate = u == 0xe2 && next == 0x81 && third >= 0xa6 && third <= 0xa9;
    bool c1 = u == 0xc2 && next <= 0x9f;
    bool arabicMark = u == 0xd8 && next == 0x9c;  // U+061C
    if (length == 0 || u < 0x20 || u == 0x7f || c1 || arabicMark || general || isolate) {
      // What is not UTF-8 is replaced a byte at a time.
      out += ' ';
      i += length == 0 ? 1 : length;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

namespace {

// The longest a line of the record is, in bytes, without its time.
constexpr size_t kLineLimit = 1023;

// "%41" and the like decoded; anything else as it is.
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The user names and passwords of the proxy settings, as given and decoded.
struct Secret {
  std::string value;
  std::string userinfo;  // the "user[:password]" it stands in, for a short value
};

std::vector<Secret>& secrets() {
  static std::vector<Secret> found;
  return found;
}

}  // namespace

void takeProxySecrets() {
  std::vector<Secret>& found = secrets();
  found.clear();
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "http_proxy"}) {
    const char* set = getenv(name);
    if (!set) continue;
    // [scheme://]user[:password]@host...: the name and password end at the
    // last "@" (a password may hold one, or "://").
    std::string value = set;
    size_t start = afterScheme(value);
    size_t at = value.rfind('@');
    if (at == std::string::npos || at < start) continue;
    std::string userinfo = value.substr(start, at - start);
    size_t colon = userinfo.find(':');
    for (const std::string& part : {userinfo.substr(0, colon),
                                    colon == std::string::npos ? std::string() : userinfo.substr(colon + 1)})
      for (const std::string& form : {part, percentDecoded(part)})
        if (!form.empty()) found.push_back({form, userinfo});
  }
  // The longest first, so that no part of one is left by a shorter one.
  std::stable_sort(found.begin(), found.end(),
                   [](const Secret& a, const Secret& b) { return a.value.size() > b.value.size(); });
}

std::string maskedSecrets(const std::string& text) {
  std::string out = text;
  for (const Secret& s : secrets()) {
    // A short one would mask innocent text too: only where it stands as
    // the address's "user:password@".
    const std::string& what = s.value.size() >= 4 ? s.value : s.userinfo + "@";
    const std::string with = s.value.size() >= 4 ? "***" : "***@";
    if (what.size() < 2) continue;
    for (size_t at = 0; (at = out.find(what, at)) != std::string::npos; at += with.size()) out.replace(at, what.size(), with);
  }
  return out;
}

std::string recordFolder(const std::string& home, std::string* why) {
  if (home.empty() || home[0] != '/') {
    *why = "no home folder (HOME is not set to one)";
    return "";
  }
  std::string dir = home + "/Library";
  for (const char* below : {"/Logs", "/zevadaz-idero"}) {
    if (!makeDirectory(dir)) {
      *why = dir + ": " + strerror(errno);
      return "";
    }
    dir += below;
  }
  if (!makeDirectory(dir)) {
    *why = dir + ": " + strerror(errno);
    return "";
  }
  return dir;
}

int createNumberedFile(int dir, const std::string& base, const std::string& suffix, long first, std::string* name) {
  for (long n = first; n < first + 100; ++n) {
    *name = base;
    if (n > 1) *name += '_' + std::to_string(n);
    *name += suffix;
    int fd = openat(dir, name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

std::string newestRecordName(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> entries(opendir(folder.c_str()), closedir);
  std::string newest, newestStamp;
  long newestNumber = 0;
  while (dirent* entry = entries ? readdir(entries.get()) : nullptr) {
    std::string stamp;
    long number;
    if (!parseRecordName(entry->d_name, &stamp, &number)) continue;
    if (stamp > newestStamp || (stamp == newestStamp && number > newestNumber)) {
      newest = entry->d_name;
      newestStamp = stamp;
      newestNumber = number;
    }
  }
  return newest;
}

bool recordStamps(std::string* stamp, std::string* local) {
  time_t now = time(nullptr);
  struct tm here, utc;
  char named[32], said[64];
  // Named in UTC, so that names sort as the runs came whatever time zone
  // the Mac was in (after a flight west, local names would put the newest
  // runs among the oldest); the first line says the local time.
  if (!localtime_r(&now, &here) || !gmtime_r(&now, &utc) ||
      strftime(named, sizeof named, "%Y-%m-%d-%H%M%S", &utc) == 0 ||
      strftime(said, sizeof said, "%Y-%m-%d %H:%M:%S %z", &here) == 0)
    return false;
  *stamp = named;
  *local = said;
  return true;
}

std::string openRecordAt(const std::string& home, const std::string& stamp) {
  closeRecord();
  record().failure.clear();
  std::string dir = recordFolder(home, &record().failure);
  if (dir.empty()) return "";
  // Said of the folder, or of the file when it is the file that failed.
  auto failed = [](const std::string& where) {
    record().failure = where + ": " + strerror(errno);
    return std::string();
  };
  Descriptor dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dirFd.valid()) return failed(dir);
  // One made open to others before (by hand, or by an older copy) is made private.
  (void)fchmod(dirFd.get(), 0700);
  long first = removeOldest(dirFd.get(), kRecordsKept - 1, stamp) + 1;
  std::string name;
  int fd = createNumberedFile(dirFd.get(), kPrefix + stamp, kSuffix, first, &name);
  if (fd < 0) return failed(errno == EEXIST ? dir : dir + "/" + name);
  record().file.reset(fd);
  record().path = dir + "/" + name;
  record().start = std::chrono::steady_clock::now();
  clock_gettime(CLOCK_MONOTONIC, &record().startedAt);
  return record().path;
}

std::string openRecord() {
  takeProxySecrets();
  const char* home = getenv("HOME");
  std::string stamp, started;
  if (!home || !recordStamps(&stamp, &started)) {
    record().failure = home ? "the time cannot be read" : "no home folder (HOME is not set)";
    return "";
  }
  std::string path = openRecordAt(home, stamp);
  recordf("started %s", started.c_str());
  return path;
}

const std::string& recordPath() { return record().path; }

int recordDescriptor() { return record().file.get(); }

struct timespec recordOpenedAt() {
  return record().startedAt;
}

void adoptRecord(int fd, const struct timespec& openedAt) {
  if (fcntl(fd, F_GETFD) < 0) return;
  (void)fcntl(fd, F_SETFD, FD_CLOEXEC);
  record().file.reset(fd);
  record().startedAt = openedAt;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  auto since = std::chrono::seconds(now.tv_sec - openedAt.tv_sec) + std::chrono::nanoseconds(now.tv_nsec - openedAt.tv_nsec);
  record().start = std::chrono::steady_clock::now() - std::chrono::duration_cast<std::chrono::steady_clock::duration>(since);
}

const std::string& recordFailure() { return record().failure; }

void closeRecord() {
  record().file.reset();
  record().path.clear();
}

void recordf(const char* format, ...) {
  Record& r = record();
  if (!r.file.valid()) return;
  va_list args;
  va_start(args, format);
  std::optional<std::string> made = vformatted(format, args);
  va_end(args);
  if (!made) return;
  std::string text = std::move(*made);
  // Whatever put it here (a setting, libcurl's words, the client's), no
  // name and password of an address or a proxy setting stands in the
  // record; masked whole, before the line is cut to its length.
  text = keptAsRecorded(text);
  if (text.size() > kLineLimit) {
    // Cut between characters, not inside one.
    size_t cut = kLineLimit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
    text.resize(cut);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - r.start).count();
  char time[32];
  snprintf(time, sizeof time, "%8.3f  ", seconds);
  std::string line = time + text + "\n";
  // One write per line; a full disk or a failed write costs the line only.
  writeAll(r.file.get(), line.data(), line.size());
}

std::string keptAsRecorded(const std::string& text) { return flattened(maskedCredentials(maskedSecrets(text))); }

void recordFromSignalHandler(const char* text) {
  // Only calls that are safe in a signal handler: no stdio, no allocation.
  Record& r = record();
  int fd = r.file.get();
  if (fd < 0) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long ms = (now.tv_sec - r.startedAt.tv_sec) * 1000LL + (now.tv_nsec - r.startedAt.tv_nsec) / 1000000;
  if (ms < 0) ms = 0;
  // "%8.3f  " by hand, then the text and a line end.
  char line[256];
  char digits[24];
  int n = 0;
  long long whole = ms / 1000;
  do {
    digits[n++] = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole > 0 && n < 20);
  size_t len = 0;
  for (int pad = n + 4; pad < 8; ++pad) line[len++] = ' ';
  while (n > 0) line[len++] = digits[--n];
  line[len++] = '.';
  line[len++] = static_cast<char>('0' + ms / 100 % 10);
  line[len++] = static_cast<char>('0' + ms / 10 % 10);
  line[len++] = static_cast<char>('0' + ms % 10);
  line[len++] = ' ';
  line[len++] = ' ';
  for (const char* c = text; *c && len < sizeof line - 1; ++c) line[len++] = *c;
  line[len++] = '\n';
  writeAll(fd, line, len);
}

std::string redactedUrl(const std::string& url) {
  if (url.empty()) return "";
  // A proxy may be given without its scheme ("alice:pw@proxy:3128"): read
  // as http, and shown as given.
  bool schemeless = afterScheme(url) == 0;
  Url parsed;
  // What libcurl cannot read is no address anyone can use; none of it is
  // kept, since which part of it is a password cannot be told.
  if (!parseUrl(schemeless ? "http://" + url : url, &parsed)) return "(an address that cannot be read)";
  return (schemeless ? "" : parsed.scheme + "://") + (parsed.credentials ? "***:***@" : "") + parsed.host +
         (parsed.port.empty() ? "" : ":" + parsed.port) + parsed.path;
}

std::string maskedCredentials(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  // Each address's authority is looked at once, and no further than its
  // end: a line of any length takes time in proportion to it.
  for (size_t mark; (mark = text.find("://", done)) != std::string::npos;) {
    size_t start = mark + 3;
    // A quoted address (libcurl quotes the ones it cannot use) ends at its
    // closing quote, for a password may hold white space; any other at
    // white space or a quote. Its authority ends before its path, query or
    // fragment: only an "@" there is a name's and password's end.
    size_t scheme = mark;
    while (scheme > done && (isalnum(static_cast<unsigned char>(text[scheme - 1])) || text[scheme - 1] == '+' ||
                             text[scheme - 1] == '-' || text[scheme - 1] == '.'))
      --scheme;
    char quote = scheme > 0 ? text[scheme - 1] : '\0';
    bool quoted = quote == '\'' || quote == '"';
    size_t end = start, at = std::string::npos;
    for (; end < text.size(); ++end) {
      char c = text[end];
      if (c == '/' || c == '?' || c == '#') break;
      if (quoted ? c == quote : (c == ' ' || c == '\t' || c == '\'' || c == '"')) break;
      if (c == '@') at = end;
    }
    out.append(text, done, start - done);
    if (at != std::string::npos) {
      out += "***:***";
      out.append(text, at, end - at);
    } else {
      out.append(text, start, end - start);
    }
    done = end;
  }
  return out + text.substr(done);
}

std::string addressesAsHosts(const std::string& text) {
  std::string out;
  size_t done = 0;
  for (size_t mark; (mark = text.find("://", done)) != std::string::npos;) {
    size_t scheme = mark;
    while (scheme > done && isalpha(static_cast<unsigned char>(text[scheme - 1]))) --scheme;
    size_t end = text.find_first_of(" \t\"'<>", mark);
    if (end == std::string::npos) end = text.size();
    out += text.substr(done, scheme - done);
    if (scheme < mark) out += text.substr(scheme, mark + 3 - scheme) + hostOf(text.substr(scheme, end - scheme));
    else out += text.substr(mark, end - mark);  // no scheme: not an address
    done = end;
  }
  return out + text.substr(done);
}

}  // namespace zevadaz
