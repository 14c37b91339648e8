// The run's record for the IT team: one line per event, in a plain-text file
// under ~/Library/Logs/zevadaz-idero/, where Console.app shows it. It holds
// nothing secret: addresses go in through redactedUrl, a sign-in link as its
// host only. A record that cannot be written costs nothing: the calls then do
// nothing, and nothing is shown.
#ifndef ZEVADAZ_RECORD_H
#define ZEVADAZ_RECORD_H

#include <time.h>

#include <chrono>
#include <string>

#include "printf_format.h"

namespace zevadaz {

// How many records are kept, this run's among them.
inline constexpr int kRecordsKept = 10;

// Opens this run's record in $HOME/Library/Logs/zevadaz-idero (made 0700 when
// missing), named after the time in UTC, and writes the local time in it,
// with its offset from UTC; see openRecordAt. Its path, or "".
std::string openRecord();

// The path of the record open now, or "".
const std::string& recordPath();

// Why the last open failed ("<path>: <reason>"), or "" after one that did not.
const std::string& recordFailure();

// Opens the record "zevadaz-idero_STAMP.log" (or "..._2.log" and on when that
// name is taken) in `home`/Library/Logs/zevadaz-idero, as a new 0600 file,
// never through an existing link, after removing the oldest records so that
// at most kRecordsKept remain with it. Its path, or "" when it cannot.
std::string openRecordAt(const std::string& home, const std::string& stamp);

// The records' folder, `home`/Library/Logs/zevadaz-idero, made (0700) with
// what is missing above it; "" when it cannot be, and *why says why.
std::string recordFolder(const std::string& home, std::string* why);

// Creates a new file (0600, never through a link) in the folder open as
// `dir`, named `base` + `suffix`, or, from the number `first` on when that
// is taken, `base`_N + `suffix`; its descriptor and *name, or -1 (errno).
int createNumberedFile(int dir, const std::string& base, const std::string& suffix, long first, std::string* name);

// The name of the newest record in `folder` (by its time, then its
// number), or "" when there is none.
std::string newestRecordName(const std::string& folder);

// Now, as a record's name says it (in UTC, "2026-12-15-165203") and as its
// first line does (the local time, "2026-12-15 17:52:03 +0100"); false when
// the time cannot be read.
bool recordStamps(std::string* stamp, std::string* local);

// Ends the record (the next open starts a new one).
void closeRecord();

// Writes one line: the seconds since the record was opened, then the text,
// its addresses' names and passwords masked (maskedCredentials), and any
// line breaks, control characters or bidirectional controls in it made spaces.
void recordf(const char* format, ...) ZEVADAZ_PRINTF(1, 2);

// `text` as a line of the record keeps it: the proxy settings' secrets
// and the addresses' names and passwords masked (maskedSecrets,
// maskedCredentials), then flattened; not cut to a line's length.
std::string keptAsRecorded(const std::string& text);

// Writes one line as recordf does, `text` as it is (it must hold no line
// end). Safe in a signal handler.
void recordFromSignalHandler(const char* text);

// The record's open file (-1: none) and when it was opened, by
// CLOCK_MONOTONIC: what the program started again by a stop takes over.
int recordDescriptor();
struct timespec recordOpenedAt();

// Takes over the record open as `fd`, opened at `openedAt` (CLOCK_MONOTONIC)
// by the program before it was started again: its lines go on from there.
void adoptRecord(int fd, const struct timespec& openedAt);

// Seconds since it was made, for the durations in the record.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }

 private:
  std::chrono::steady_clock::time_point start_;
};

// `url` as libcurl reads it, with a user name and password written as
// "***:***@", and without its query or fragment (a signed link's query is a
// secret too): its scheme, host, port and path ("/" at least). One without a
// scheme is read as http and shown without one; one libcurl cannot read is
// "(an address that cannot be read)".
std::string redactedUrl(const std::string& url);

// `text` with the name and password of every address in it written as
// "***:***": in its authority (from "scheme://" to the first "/", "?" or
// "#"), up to the last "@" there; the authority also ends at white space or
// a quote, or, in an address within quotes, at the closing quote. In time
// proportional to the text. Every line of the record goes through it.
std::string maskedCredentials(const std::string& text);

// `text` with what would break its line or change how it reads made one
// space each: line ends and other control characters (C0, DEL, C1), the
// bidirectional marks, embeddings, overrides and isolates (U+200E, U+200F,
// U+061C, U+202A-U+202E, U+2066-U+2069) and the line and paragraph
// separators (U+2028, U+2029), and each byte that is not part of well-formed
// UTF-8. For every text from outside that is shown or recorded.
std::string flattened(const std::string& text);

// Takes the user names and passwords of the proxy settings libcurl and the
// program read (https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY, http_proxy,
// "[scheme://]user[:password]@host"), as written and percent-decoded, for
// maskedSecrets. openRecord does it.
void takeProxySecrets();

// `text` with each of those values written "***"; one of fewer than 4
// characters only where it stands as "user:password@" ("***@"). Every line of
// the record goes through it, whole, before it is cut to its length.
std::string maskedSecrets(const std::string& text);

// `text` with every address in it ("scheme://...", up to white space or a
// quote) written as its scheme and host only.
std::string addressesAsHosts(const std::string& text);

}  // namespace zevadaz

#endif  // ZEVADAZ_RECORD_H
