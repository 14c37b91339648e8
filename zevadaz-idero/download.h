// The package download: into a file, with a progress line, resumed where a
// cut connection left it, its SHA-256 taken as it is written.
#ifndef ZEVADAZ_DOWNLOAD_H
#define ZEVADAZ_DOWNLOAD_H

#include <stddef.h>

#include <string>

#include "error.h"

namespace zevadaz {

class Sha256;

// Fetches `url` into the file `dest` with a progress line; fails with "HTTP N"
// unless the final status is 200, or with the transfer's or the file's failure.
// Redirects are followed only to https URLs. When the first answer says
// `url` has no such file (403, 404 or 410), fetches `fallback` instead (none when "").
// Given `digest`, it is left holding the digest of the file's bytes as
// written, taken as they are written (a resumed file's kept part read once).
Error download(const std::string& url, const std::string& dest, const std::string& fallback = "",
               Sha256* digest = nullptr);

// Writes the progress line after `total` bytes into `out` (at least 64
// bytes), with its leading carriage return; returns its length.
size_t formatProgress(char* out, size_t size, long long total);

}  // namespace zevadaz

#endif  // ZEVADAZ_DOWNLOAD_H
