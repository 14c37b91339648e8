/*
 * Computes a SHA-256 piece by piece, with one of two State definitions chosen by platform at
 * compile time. Construction and reset start the library's context, update feeds it, and hexDigest
 * finishes it, writes the digits and starts again, so one object can serve several streams in
 * turn. The first failure is held in failure_, and from then on update skips its bytes and
 * hexDigest gives an error.
 */
#include "sha256.h"

#ifdef __APPLE__
#include <CommonCrypto/CommonDigest.h>
#else
#include <openssl/evp.h>
#endif

#include <algorithm>

namespace zevadaz {

#ifdef __APPLE__

// CommonCrypto, in libSystem: nothing to link.
struct Sha256::State {
  CC_SHA256_CTX context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { reset(); }

// Defined here because unique_ptr can delete a State only where that type is complete.
Sha256::~Sha256() = default;

void Sha256::reset() {
  failure_.clear();
  if (CC_SHA256_Init(&state_->context) != 1) fail("CC_SHA256_Init failed");
}

void Sha256::update(const void* data, size_t size) {
  // CC_LONG is 32 bits wide.
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  while (size > 0 && failure_.empty()) {
    // Pieces of at most 1 GiB fit CC_LONG: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
    CC_LONG part = static_cast<CC_LONG>(std::min<size_t>(size, 1u << 30));
    if (CC_SHA256_Update(&state_->context, bytes, part) != 1) fail("CC_SHA256_Update failed");
    bytes += part;
    size -= part;
  }
}

bool Sha256::finish(unsigned char* digest) { return CC_SHA256_Final(digest, &state_->context) == 1; }

#else

struct Sha256::State {
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) { reset(); }

Sha256::~Sha256() = default;

void Sha256::reset() {
  failure_.clear();
  // EVP_MD_CTX_new gives null when it cannot allocate; the failure recorded here keeps update and
  // finish from using that null context.
  if (!state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1)
    fail("OpenSSL's SHA-256 could not start");
}

void Sha256::update(const void* data, size_t size) {
  if (failure_.empty() && size > 0 && EVP_DigestUpdate(state_->context.get(), data, size) != 1)
    fail("OpenSSL's SHA-256 failed");
}

bool Sha256::finish(unsigned char* digest) {
  unsigned int length = 0;
  return EVP_DigestFinal_ex(state_->context.get(), digest, &length) == 1 && length == 32;
}

#endif

void Sha256::fail(const std::string& why) {
  if (failure_.empty()) failure_ = why;
}

Error Sha256::hexDigest(std::string* hex) {
  unsigned char digest[32];
  if (failure_.empty() && !finish(digest)) fail("the SHA-256 could not be finished");
  // On failure *hex keeps its old text, and failure_ stays set until reset is called.
  if (!failure_.empty()) return Error::fail(failure_);
  static const char kDigits[] = "0123456789abcdef";
  hex->clear();
  for (unsigned char byte : digest) {
    *hex += kDigits[byte >> 4];
    *hex += kDigits[byte & 0xf];
  }
  // Finished: a further digest would be of nothing; the next bytes start again.
  reset();
  return Error::none();
}

}  // namespace zevadaz
