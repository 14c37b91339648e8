#include "download.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

#include "console.h"
#include "descriptor.h"
#include "http_request.h"
#include "record.h"
#include "sha256.h"
#include "sleep.h"

namespace zevadaz {

namespace {

constexpr long kBufferSize = 32768;
// A download cut off by the network is tried again, 1, 2 and 4 s later.
constexpr int kDownloadTries = 4;

std::string httpStatusText(long status) { return "HTTP " + std::to_string(status); }

// The state of one download across its tries. The file always holds a
// prefix of one version of the file: its own response's body, or that and
// the rest of the same body from later tries.
struct Download {
  CURL* handle = nullptr;
  const std::string* dest = nullptr;
  std::string configuredUrl;  // where the download started, before any redirect
  Descriptor file;         // open from the start of a try's body to the try's end
  bool created = false;    // the file exists, made by this download
  long long total = 0;     // bytes in the file
  bool lineOpen = false;   // a progress line is on screen, not yet ended
  Sha256* digest = nullptr;  // of the bytes in the file, when asked for
  // The version the file holds: its validator (a strong ETag, else
  // Last-Modified; "" when it has none), whether its body came
  // compression-encoded, and its full length (-1 when not known).
  std::string validator;
  bool encoded = false;
  long long fullLength = -1;
  bool askedConfiguredAgain = false;  // a request for the rest went back to configuredUrl
  long long bodyEnd = -1;  // where this try's body must end in the file (-1: not known)
  // This try: where it asks the rest from (0: the whole body), and where its redirects ended.
  long long resumeFrom = 0;
  std::string lastUrl;
  long refusedStatus = 0;  // final status other than 200 (or the 206 asked for)
  std::string mismatch;    // why the answer to a request for the rest cannot be appended
  bool complete = false;   // a 416 said the file already holds every byte
  long status = 0;         // the final response's status, for the record
  long connectStatus = 0;  // a proxy's answer to CONNECT, for the record
  Error fileError;
  // Headers of the response being read (the last of any redirects).
  std::string etag, lastModified, date, contentEncoding, contentRange;
  long long contentLength = -1;
};

// "bytes FIRST-LAST/LENGTH" or "bytes */LENGTH"; -1 for a part that is
// absent or "*".
struct ContentRange {
  long long first = -1, last = -1, length = -1;
};

// Reads decimal digits at `*i`; -1 when there are none or too many.
long long number(const std::string& text, size_t* i) {
  long long value = 0;
  size_t digits = 0;
  for (; *i < text.size() && isdigit(static_cast<unsigned char>(text[*i])); ++*i, ++digits) {
    if (digits >= 18) return -1;
    value = value * 10 + (text[*i] - '0');
  }
  return digits == 0 ? -1 : value;
}

bool parseContentRange(const std::string& value, ContentRange* range) {
  if (strncasecmp(value.c_str(), "bytes ", 6) != 0) return false;
  size_t i = 6;
  if (i < value.size() && value[i] == '*') {
    ++i;
  } else {
    range->first = number(value, &i);
    if (range->first < 0 || i == value.size() || value[i++] != '-') return false;
    range->last = number(value, &i);
    if (range->last < range->first) return false;
  }
  if (i == value.size() || value[i++] != '/') return false;
  if (value.compare(i, std::string::npos, "*") == 0) return true;
  range->length = number(value, &i);
  return range->length >= 0 && i == value.size();
}

// The validator a request for the rest can name: a strong ETag, else a
// Last-Modified date that is strong by RFC 9110's rule (the response's Date
// at least 60 s after it: a file changed within the same second as an
// older one would otherwise carry the same date); "" for none.
std::string validatorOf(const std::string& etag, const std::string& lastModified, const std::string& date) {
  if (!etag.empty() && etag.compare(0, 2, "W/") != 0) return etag;
  time_t modified = curl_getdate(lastModified.c_str(), nullptr), sent = curl_getdate(date.c_str(), nullptr);
  if (lastModified.empty() || modified < 0 || sent < 0 || sent - modified < 60) return "";
  return lastModified;
}

// Whether any of the comma-separated codings is other than "identity".
bool isEncoded(const std::string& contentEncoding) {
  std::string coding;
  for (size_t i = 0; i <= contentEncoding.size(); ++i) {
    char c = i < contentEncoding.size() ? contentEncoding[i] : ',';
    if (c == ',') {
      if (!coding.empty() && strcasecmp(coding.c_str(), "identity") != 0) return true;
      coding.clear();
    } else if (c != ' ' && c != '\t') {
      coding += c;
    }
  }
  return false;
}

size_t onHeader(char* data, size_t size, size_t count, void* clientp) {
  auto* d = static_cast<Download*>(clientp);
  size_t length = size * count;
  std::string line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty()) {
    // The end of a response's headers. libcurl would decode a compressed
    // body before handing it over, and a slice of a gzip stream does not
    // decode: the rest sent compressed is refused here, before its body.
    long status = 0;
    curl_easy_getinfo(d->handle, CURLINFO_RESPONSE_CODE, &status);
    if (d->resumeFrom > 0 && status == 206 && isEncoded(d->contentEncoding)) {
      d->mismatch = "the server sent the rest compressed";
      return 0;
    }
    return length;
  }
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response (after a redirect): forget the last one's headers.
    d->etag.clear();
    d->lastModified.clear();
    d->date.clear();
    d->contentEncoding.clear();
    d->contentRange.clear();
    d->contentLength = -1;
    return length;
  }
  size_t colon = line.find(':');
  if (colon == std::string::npos) return length;
  std::string name = line.substr(0, colon);
  size_t start = line.find_first_not_of(" \t", colon + 1);
  std::string value = start == std::string::npos ? "" : line.substr(start);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  // A validator goes back to the server in a header of its own: one that
  // could break that header's line is not kept.
  bool printable = std::none_of(value.begin(), value.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
  if (strcasecmp(name.c_str(), "ETag") == 0) d->etag = printable ? value : "";
  else if (strcasecmp(name.c_str(), "Last-Modified") == 0) d->lastModified = printable ? value : "";
  else if (strcasecmp(name.c_str(), "Date") == 0) d->date = value;
  // Every one counts, as libcurl decodes every one.
  else if (strcasecmp(name.c_str(), "Content-Encoding") == 0)
    d->contentEncoding += (d->contentEncoding.empty() ? "" : ", ") + value;
  else if (strcasecmp(name.c_str(), "Content-Range") == 0) d->contentRange = value;
  else if (strcasecmp(name.c_str(), "Content-Length") == 0) {
    size_t i = 0;
    long long n = number(value, &i);
    d->contentLength = i == value.size() ? n : -1;
  }
  return length;
}

// Takes the digest of the bytes the file keeps afresh, before the rest is
// appended: the digest is always of the whole file as written.
void digestKeptPart(Download* d) {
  d->digest->reset();
  char buf[32768];
  for (long long at = 0; at < d->total;) {
    ssize_t n = pread(d->file.get(), buf, static_cast<size_t>(std::min<long long>(sizeof buf, d->total - at)), at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      d->digest->fail(n < 0 ? strerror(errno) : "the file is shorter than it was");
      return;
    }
    d->digest->update(buf, static_cast<size_t>(n));
    at += n;
  }
}

// Opens the file for a response's body: from its start, or after the bytes
// it holds (a 206 with the rest of the same body).
Error openDest(Download* d, bool append) {
  // Created new, and never opened through a link: the package goes on to be
  // checked and installed as administrator.
  int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (append ? 0 : O_TRUNC) | (d->created ? 0 : O_CREAT | O_EXCL);
  d->file.reset(open(d->dest->c_str(), flags, 0666));
  if (!d->file.valid()) return Error::fail(strerror(errno));
  d->created = true;
  if (!append) {
    d->total = 0;
    if (d->digest) d->digest->reset();
    d->validator = validatorOf(d->etag, d->lastModified, d->date);
    d->encoded = isEncoded(d->contentEncoding);
    // Compressed, the body ends where its decoding does.
    d->fullLength = d->encoded ? -1 : d->contentLength;
    d->bodyEnd = d->fullLength;
  } else if (ftruncate(d->file.get(), d->total) != 0 || lseek(d->file.get(), 0, SEEK_END) < 0) {
    return Error::fail(strerror(errno));
  } else if (d->digest) {
    digestKeptPart(d);
  }
  return Error::none();
}

// Whether a 206 carries the rest of the very body the file holds the start of;
// otherwise sets d->mismatch.
bool sameBodyRest(Download* d) {
  ContentRange range;
  if (isEncoded(d->contentEncoding)) {
    d->mismatch = "the server sent the rest compressed";
  } else if (!parseContentRange(d->contentRange, &range) || range.first != d->resumeFrom) {
    d->mismatch = "the server resumed at another byte";
  } else if (validatorOf(d->etag, d->lastModified, d->date) != d->validator ||
             (d->fullLength >= 0 && range.length != d->fullLength)) {
    // A server that ignores If-Range sends the rest of whatever it has now.
    d->mismatch = "the file changed on the server";
  } else if (range.length >= 0 && range.last >= range.length) {
    d->mismatch = "the server named a range past the end of the file";
  } else {
    if (range.length >= 0) d->fullLength = range.length;
    d->bodyEnd = range.last + 1;
    return true;
  }
  return false;
}

// At the first body byte of a try (or at its end, for an empty body): whether
// this response's body may go into the file, and how. libcurl hands over only
// the final response's body.
bool startBody(Download* d) {
  long status = 0;
  curl_easy_getinfo(d->handle, CURLINFO_RESPONSE_CODE, &status);
  bool append = false;
  if (d->resumeFrom > 0 && status == 206) {
    if (!sameBodyRest(d)) return false;
    append = true;
  } else if (d->resumeFrom > 0 && status == 416) {
    // Nothing is left after the bytes held: the last try got them all,
    // though its connection ended early. Only a length known before counts:
    // the file must be whole, not merely as long as this answer says.
    ContentRange range;
    if (parseContentRange(d->contentRange, &range) && range.first < 0 && d->fullLength >= 0 &&
        range.length == d->fullLength && d->total == d->fullLength)
      d->complete = true;
    else
      d->mismatch = httpStatusText(status);
    return false;
  } else if (status != 200) {
    // A 200 to a request for the rest is the whole body again (the server
    // ignored the range, or the file changed): it starts the file again.
    d->refusedStatus = status;
    return false;
  }
  return !(d->fileError = openDest(d, append));
}

// Draws the progress line for the bytes in the file. Once per chunk, so
// without allocating: a line on the stack, written and flushed.
void showProgress(Download* d) {
  char line[96];
  fwrite(line, 1, formatProgress(line, sizeof line, d->total), stdout);
  fflush(stdout);
  d->lineOpen = true;
}

size_t onBody(char* data, size_t size, size_t count, void* clientp) {
  auto* d = static_cast<Download*>(clientp);
  size_t length = size * count;
  if (!d->file.valid() && !startBody(d)) return 0;
  if (d->bodyEnd >= 0 && d->total + static_cast<long long>(length) > d->bodyEnd) {
    // More than the answer said it holds: nothing of it can be trusted.
    d->mismatch = "the server sent more than it said";
    return 0;
  }
  size_t written = writeAll(d->file.get(), data, length);
  if (written < length) {
    // A short count makes libcurl stop the transfer.
    d->fileError = Error::fail(strerror(errno));
    d->total += static_cast<long long>(written);
    return written;
  }
  d->total += static_cast<long long>(length);
  // The same bytes, as they are written: the package is read once.
  if (d->digest) d->digest->update(data, length);
  showProgress(d);
  return length;
}

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

bool append(HeaderList* list, const std::string& header) {
  curl_slist* grown = curl_slist_append(list->get(), header.c_str());
  if (!grown) return false;
  (void)list->release();  // now part of `grown`
  list->reset(grown);
  return true;
}

// Failures another try may mend: the network's, not the server's answer's or the file's.
bool transient(CURLcode code, const HandshakeWatch& watch) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_HTTP2:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2_STREAM:
      return true;
    case CURLE_ABORTED_BY_CALLBACK:
      return watch.expired;
    default:
      return false;
  }
}

struct Try {
  Error error;
  bool again = false;       // another try may mend it
  bool restart = false;     // ... from the first byte
  bool askConfigured = false;  // ... asking the configured address again for the rest
};

// One try of a download from `url`, asking for the rest after d->resumeFrom bytes when that is not 0.
Try fetch(const std::string& url, Download* d) {
  char errorBuffer[CURL_ERROR_SIZE];
  HandshakeWatch watch;
  // The package is installed as administrator: it may come from https only.
  Easy easy = prepare(url, "https", &watch, errorBuffer);
  CURL* handle = easy.get();
  if (!handle) return {Error::fail("could not start the HTTPS client")};
  d->handle = handle;
  d->refusedStatus = 0;
  d->mismatch.clear();
  d->complete = false;
  d->bodyEnd = -1;
  HeaderList headers;
  if (d->resumeFrom > 0) {
    if (!append(&headers, "Range: bytes=" + std::to_string(d->resumeFrom) + "-") ||
        !append(&headers, "If-Range: " + d->validator))
      return {Error::fail("could not start the HTTPS client")};
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    // Byte offsets are those of the stored file, so the rest is asked for
    // as stored. A whole file sent compressed all the same is still decoded.
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "identity");
  } else {
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  }
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, d);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, d);
  CURLcode code = curl_easy_perform(handle);
  d->lastUrl = effectiveUrl(handle, url);
  curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &d->connectStatus);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &d->status);
  // An empty body never reached onBody.
  if (code == CURLE_OK && !d->file.valid()) startBody(d);
  d->file.reset();
  if (d->complete) {
    // This try added nothing: the line shows the file's figure again.
    showProgress(d);
    return {};
  }
  if (d->fileError) return {d->fileError};
  if (!d->mismatch.empty()) return {Error::fail(d->mismatch), true, true};
  Error refused;
  if (d->refusedStatus != 0)
    refused = Error::fail(httpStatusText(d->refusedStatus));
  else if (code == CURLE_UNSUPPORTED_PROTOCOL)
    refused = Error::fail("refused a redirect to an address that is not https");
  if (refused) {
    // A request for the rest at the address the redirects ended at, refused:
    // that address may have been valid for a while only (a signed link).
    bool expired = (d->refusedStatus >= 400 || code == CURLE_UNSUPPORTED_PROTOCOL) && d->resumeFrom > 0 &&
                   url != d->configuredUrl && !d->askedConfiguredAgain;
    return {refused, expired, false, expired};
  }
  // A proxy that refuses the tunnel answers for itself: the network is fine.
  if (code != CURLE_OK)
    return {transferError(code, errorBuffer, watch), d->connectStatus < 400 && transient(code, watch)};
  if (d->fullLength >= 0 && d->total < d->fullLength) return {Error::fail("the server sent only part of the file"), true};
  return {};
}

// Downloads `url` into `dest`, in up to kDownloadTries tries, numbered in
// the record from *number on. *absent tells whether the first answer said
// there is no such file (403, 404 or 410) before any byte arrived.
Error downloadFrom(const std::string& url, const std::string& dest, Sha256* digest, bool* absent, int* number) {
  Download d;
  d.dest = &dest;
  d.digest = digest;
  d.configuredUrl = url;
  std::string from = url;
  bool answered = false;
  for (int tries = 1;; ++tries) {
    Stopwatch watch;
    std::string asked = d.resumeFrom > 0 ? "the rest from byte " + std::to_string(d.resumeFrom) : "the whole file";
    Try result = fetch(from, &d);
    recordf("download try %d: GET %s (%s)%s: HTTP %ld, ended at %s in %.3f s; %lld bytes in the file; %s",
            ++*number, redactedUrl(from).c_str(), asked.c_str(),
            d.connectStatus != 0 ? (", CONNECT answered " + std::to_string(d.connectStatus)).c_str() : "",
            d.status, d.lastUrl.empty() ? "-" : redactedUrl(d.lastUrl).c_str(), watch.seconds(), d.total,
            result.error ? result.error.c_str() : "complete");
    if (!result.error) break;
    // Judged by the first answer the server gave, whichever try it came on.
    if (!answered && d.status != 0) {
      answered = true;
      *absent = d.total == 0 && (d.refusedStatus == 403 || d.refusedStatus == 404 || d.refusedStatus == 410);
    }
    if (!result.again || tries == kDownloadTries) return result.error;
    // The rest can be asked for only of a body whose bytes are the
    // response's own (not gzip's) and that the server can name.
    bool resume = !result.restart && d.total > 0 && !d.encoded && !d.validator.empty();
    d.resumeFrom = resume ? d.total : 0;
    from = resume && !result.askConfigured ? d.lastUrl : url;
    d.askedConfiguredAgain = d.askedConfiguredAgain || result.askConfigured;
    recordf("download: the next try %s, at %s", resume ? "resumes" : "starts again", redactedUrl(from).c_str());
    if (d.lineOpen) writef("\n");
    d.lineOpen = false;
    if (resume)
      infof("Download interrupted (%s) \u2014 resuming...", result.error.c_str());
    else
      infof("Download interrupted (%s) \u2014 starting again...", result.error.c_str());
    sleepSeconds(1 << (tries - 1));
  }
  writef("\n");
  return Error::none();
}

}  // namespace

size_t formatProgress(char* out, size_t size, long long total) {
  // The same text as printf's "%.1f" of total / 2^20 (exact, so rounding
  // ties go to the even tenth), without floating point: it runs per chunk.
  constexpr long long kMiB = 1 << 20;
  long long tenths = total / kMiB * 10;
  long long rest = total % kMiB * 10;
  tenths += rest / kMiB;
  rest %= kMiB;
  if (rest > kMiB / 2 || (rest == kMiB / 2 && tenths % 2 == 1)) ++tenths;
  int n = snprintf(out, size, "\r    %s%lld.%lld MB%s downloaded", colorCyan(), tenths / 10, tenths % 10, colorReset());
  return n < 0 ? 0 : std::min(static_cast<size_t>(n), size - 1);
}


Error download(const std::string& url, const std::string& dest, const std::string& fallback, Sha256* digest) {
  bool absent = false;
  int tries = 0;
  Error err = downloadFrom(url, dest, digest, &absent, &tries);
  if (!err || !absent || fallback.empty()) return err;
  recordf("download: no such file there; the fallback address %s", redactedUrl(fallback).c_str());
  return downloadFrom(fallback, dest, digest, &absent, &tries);
}


}  // namespace zevadaz
