/*
 * Checks known digests, and one Sha256 object's life across reset, hexDigest and a recorded
 * failure. digestOf feeds its text in pieces, so the same digest must come out however the bytes
 * are split.
 */
#include "sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace zevadaz {
namespace {

std::string digestOf(const std::string& text, size_t piece) {
  Sha256 sha;
  // The last piece may be short: "abc" in pieces of 7 is one update of 3 bytes, and "" makes no
  // update.
  for (size_t at = 0; at < text.size(); at += piece) sha.update(text.data() + at, std::min(piece, text.size() - at));
  std::string hex;
  EXPECT_FALSE(sha.hexDigest(&hex));
  return hex;
}

TEST(Sha256Test, KnownDigestsWhateverThePieces) {
  std::string million(1000000, 'a');
  for (size_t piece : {1, 7, 16384, 1 << 20}) {
    EXPECT_EQ(digestOf("", piece), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digestOf("abc", piece), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(digestOf(million, piece), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  }
}

TEST(Sha256Test, ResetStartsAgainAndAFailureGivesNoDigest) {
  Sha256 sha;
  sha.update("not this", 8);
  sha.reset();
  sha.update("abc", 3);
  std::string hex;
  ASSERT_FALSE(sha.hexDigest(&hex));
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // As when the library fails midway: no digest, and the reason.
  sha.update("abc", 3);
  sha.fail("the library failed");
  // Bytes given after the failure must neither clear it nor replace its reason.
  sha.update("def", 3);
  Error err = sha.hexDigest(&hex);
  EXPECT_TRUE(err);
  EXPECT_EQ(err.message, "the library failed");
}

}  // namespace
}  // namespace zevadaz
