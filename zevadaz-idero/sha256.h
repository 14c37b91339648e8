// The SHA-256 of a stream of bytes, through the platform's own library:
// CommonCrypto on macOS, OpenSSL's EVP interface elsewhere.
#ifndef ZEVADAZ_SHA256_H
#define ZEVADAZ_SHA256_H

#include <stddef.h>

#include <memory>
#include <string>

#include "error.h"

namespace zevadaz {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // Starts again, as if no byte had been given.
  void reset();
  // Adds `size` bytes at `data`.
  void update(const void* data, size_t size);
  // The digest of every byte given since the start, as 64 lower-case
  // hexadecimal digits; fails when the library failed at any step.
  Error hexDigest(std::string* hex);
  // Makes the digest fail with `why`, as a failure of the library does.
  void fail(const std::string& why);

 private:
  struct State;
  // Writes the digest's 32 bytes; false when the library failed.
  bool finish(unsigned char* digest);
  std::unique_ptr<State> state_;
  std::string failure_;  // why no digest can be given ("" while it can)
};

}  // namespace zevadaz

#endif  // ZEVADAZ_SHA256_H
