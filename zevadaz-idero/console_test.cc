/*
 * Checks the console's output byte for byte and its Enter prompt against substituted standard
 * input. Output tests capture standard output and compare it with exact strings, colour codes
 * included. Input tests put prepared bytes or a pseudo-terminal on descriptor 0, since the wait
 * reads that descriptor directly. Wrapping is tested first as plain string work with a given
 * width, then through a terminal whose width is changed between calls.
 */
#include "console.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "test_util.h"

namespace zevadaz {
namespace {

TEST(ConsoleTest, StatusLines) {
  ScopedEnv colours("NO_COLOR", "", true);
  EXPECT_EQ(captureStdout([] { infof("Checking %s...", "things"); }), "\033[36m[..] Checking things...\033[0m\n");
  EXPECT_EQ(captureStdout([] { okf("Found %d", 3); }), "\033[1m\033[32m[OK] Found 3\033[0m\n");
  EXPECT_EQ(captureStdout([] { errorf("Plain text"); }), "\033[33m[ERROR] Plain text\033[0m\n");
  // 2.25 is exact in binary, so one decimal is a tie and goes to the even digit, 2.2.
  EXPECT_EQ(captureStdout([] { writef("%.1f%%", 2.25); }), "2.2%");
}

TEST(ConsoleTest, PauseReturnsAtEndOfInput) {
  ScopedStdin input("");
  EXPECT_EQ(captureStdout([] { pause(); }), "Press Enter to exit...");
}

TEST(ConsoleTest, WaitReadsUpToTheLineEnd) {
  // What follows is for the next question.
  ScopedStdin input("ab\ncdef");
  captureStdout([] { pause(); });
  char rest[8] = {};
  // Reading the descriptor itself shows that the wait took its input a byte at a time: a buffered
  // read would have swallowed these four bytes too.
  EXPECT_EQ(read(STDIN_FILENO, rest, sizeof rest), 4);
  EXPECT_STREQ(rest, "cdef");
}

TEST(ConsoleTest, KeysTypedBeforeTheWaitAnswerNothing) {
  PseudoTerminal keyboard(80);
  ASSERT_TRUE(keyboard.ok());
  ASSERT_EQ(write(keyboard.master(), "\n\n", 2), 2);  // typed while the program was busy
  int saved = dup(STDIN_FILENO);
  dup2(keyboard.slave(), STDIN_FILENO);
  std::atomic<bool> typed{false};
  std::thread late([&] {
    // Late enough for the wait to have discarded pending input first; a newline sent before that
    // would be thrown away and the wait would never end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Set before the write, so the wait cannot return on this newline while the flag is still
    // false.
    typed = true;
    (void)!write(keyboard.master(), "\n", 1);
  });
  captureStdout([] { waitForEnter(); });
  // False if one of the two early newlines had ended the wait.
  EXPECT_TRUE(typed);
  late.join();
  dup2(saved, STDIN_FILENO);
  close(saved);
}

// For "one two  three" at 8, seven columns are used and two spaces plus five letters would make
// 14, so the line breaks.
TEST(WrapTest, BreaksAtSpacesUnderThePrefix) {
  struct Case {
    std::string line;
    int width;
    std::string wrapped;
  } cases[] = {
      // Colour codes take no room; a status line continues under its text.
      {"\033[36m[..] Checking the connection to the server\033[0m", 30,
       "\033[36m[..] Checking the connection\n     to the server\033[0m"},
      {"[ERROR] Could not install Tailscale: not found", 30,
       "[ERROR] Could not install\n        Tailscale: not found"},
      {"\033[1m\033[32m[OK] Connected to the radod network!\033[0m", 20,
       "\033[1m\033[32m[OK] Connected to\n     the radod\n     network!\033[0m"},
      {"  If no browser opens, use the URL below.", 24, "  If no browser opens,\n  use the URL below."},
      {"     This Mac is this-mac at 100.101.102.103.", 25, "     This Mac is this-mac\n     at 100.101.102.103."},
      // Each character is one column, whatever its bytes.
      {"  macOS → General → Login Items", 21, "  macOS → General →\n  Login Items"},
      // A word longer than the room stands alone, whole.
      {"  Visit https://dashboard.radod.test/welcome now", 20,
       "  Visit\n  https://dashboard.radod.test/welcome\n  now"},
      {"https://dashboard.radod.test/welcome", 10, "https://dashboard.radod.test/welcome"},
      // What fits is untouched, spaces within it too.
      {"  -h, --help   show this text", 29, "  -h, --help   show this text"},
      {"", 40, ""},
      // A line's last spaces never make it wider; a break drops its spaces.
      {"Press Enter   ", 12, "Press Enter "},
      {"one two  three", 8, "one two\nthree"},
  };
  for (const Case& c : cases) EXPECT_EQ(wrapped(c.line, c.width), c.wrapped) << c.line << " at " << c.width;
}

TEST(WrapTest, OnlyOnATerminalWideEnough) {
  const std::string text = "[..] A line of many words that no narrow terminal holds whole\n\n  and another\n";
  PseudoTerminal terminal(kNarrowestWrapped - 1);
  ASSERT_TRUE(terminal.ok());
  EXPECT_EQ(terminalWidth(terminal.slave()), kNarrowestWrapped - 1);
  EXPECT_EQ(fittedTo(terminal.slave(), text), text);
  terminal.resize(kNarrowestWrapped);
  // The first line fills exactly 40 columns: five for the tag and 35 of text.
  EXPECT_EQ(fittedTo(terminal.slave(), text),
            "[..] A line of many words that no narrow\n     terminal holds whole\n\n  and another\n");
  int fds[2];
  ASSERT_TRUE(cloexecPipe(fds));
  // A pipe is no terminal, so its width is 0 and the text passes unchanged.
  EXPECT_EQ(terminalWidth(fds[1]), 0);
  EXPECT_EQ(fittedTo(fds[1], text), text);
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace zevadaz
