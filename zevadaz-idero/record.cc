#include "record.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <vector>

#include "descriptor.h"

namespace zevadaz {

namespace {

constexpr char kPrefix[] = "zevadaz-idero_";
constexpr char kSuffix[] = ".log";
// The local time's shape in a name: 2026-12-15-165203.
constexpr char kStampShape[] = "dddd-dd-dd-dddddd";

struct Record {
  Descriptor file;
  std::chrono::steady_clock::time_point start;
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

// Removes the oldest records in `dir` so that `keep` remain; returns the
// highest number that a record of `stamp` had (0 when there was none), so
// that a newer one is never given a number that sorts it among the older.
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
  for (size_t i = 0; i + keep < found.size(); ++i) unlinkat(dir, found[i].name.c_str(), 0);
  return highest;
}

bool makeDirectory(const std::string& path) { return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

// Replaces what would break the line: line ends and other control characters.
void flatten(std::string* text) {
  for (char& c : *text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = ' ';
  }
}

}  // namespace

std::string openRecordAt(const std::string& home, const std::string& stamp) {
  closeRecord();
  if (home.empty() || home[0] != '/') return "";
  std::string dir = home + "/Library";
  for (const char* below : {"/Logs", "/zevadaz-idero"}) {
    if (!makeDirectory(dir)) return "";
    dir += below;
  }
  if (!makeDirectory(dir)) return "";
  Descriptor dirFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dirFd.valid()) return "";
  long first = removeOldest(dirFd.get(), kRecordsKept - 1, stamp) + 1;
  for (long n = first; n < first + 100; ++n) {
    std::string name = kPrefix + stamp;
    if (n > 1) name += '_' + std::to_string(n);
    name += kSuffix;
    int fd = openat(dirFd.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      record().file.reset(fd);
      record().start = std::chrono::steady_clock::now();
      return dir + "/" + name;
    }
    if (errno != EEXIST) return "";
  }
  return "";
}

std::string openRecord() {
  const char* home = getenv("HOME");
  time_t now = time(nullptr);
  struct tm local;
  char stamp[32];
  if (!home || !localtime_r(&now, &local) || strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local) == 0)
    return "";
  return openRecordAt(home, stamp);
}

void closeRecord() { record().file.reset(); }

void recordf(const char* format, ...) {
  Record& r = record();
  if (!r.file.valid()) return;
  va_list args;
  va_start(args, format);
  char buffer[1024];
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  std::string text(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1));
  flatten(&text);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - r.start).count();
  char time[32];
  snprintf(time, sizeof time, "%8.3f  ", seconds);
  std::string line = time + text + "\n";
  // One write per line; a full disk or a failed write costs the line only.
  for (size_t written = 0; written < line.size();) {
    ssize_t w = write(r.file.get(), line.data() + written, line.size() - written);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    written += static_cast<size_t>(w);
  }
}

std::string redactedUrl(const std::string& url) {
  size_t scheme = url.find("://");
  size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string out = url.substr(0, start);
  size_t at = url.rfind('@', end - 1);
  if (at != std::string::npos && at >= start && end > start) {
    out += "***:***@";
    start = at + 1;
  }
  size_t query = url.find_first_of("?#", end);
  return out + url.substr(start, (query == std::string::npos ? url.size() : query) - start);
}

}  // namespace zevadaz
