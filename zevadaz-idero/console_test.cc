#include "console.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_util.h"

namespace zevadaz {
namespace {

TEST(ConsoleTest, StatusLines) {
  ScopedEnv colours("NO_COLOR", "", true);
  EXPECT_EQ(captureStdout([] { infof("Checking %s...", "things"); }), "\033[36m[..] Checking things...\033[0m\n");
  EXPECT_EQ(captureStdout([] { okf("Found %d", 3); }), "\033[1m\033[32m[OK] Found 3\033[0m\n");
  EXPECT_EQ(captureStdout([] { errorf("Plain text"); }), "\033[33m[ERROR] Plain text\033[0m\n");
  EXPECT_EQ(captureStdout([] { writef("%.1f%%", 2.25); }), "2.2%");
}

TEST(ConsoleTest, PauseReturnsAtEndOfInput) {
  ScopedStdin input("");
  EXPECT_EQ(captureStdout([] { pause(); }), "Press Enter to exit...");
}

TEST(ConsoleTest, PauseReadsAtMostTwoBytes) {
  ScopedStdin input("abcdef");
  captureStdout([] { pause(); });
  char rest[8] = {};
  EXPECT_EQ(read(STDIN_FILENO, rest, sizeof rest), 4);
  EXPECT_STREQ(rest, "cdef");
}

}  // namespace
}  // namespace zevadaz
