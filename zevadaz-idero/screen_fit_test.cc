/*
 * Runs linesShown over a table of small reports, each with its needs, room and width, and compares
 * which lines stay.
 */
#include "screen_fit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevadaz {
namespace {

TEST(ScreenFitTest, LeavesOffTheLeastNeededFirstUntilItFits) {
  const std::string longLine(100, 'x');  // one word: a row of its own at any width
  // 106 columns in all: at width 80 it breaks at the space between the two long words into two
  // rows, while at 120 it stays on one.
  const std::string twoRows = "[OK] " + std::string(50, 'a') + " " + std::string(50, 'b');
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<int> need;
    size_t rows;
    int width;
    // One flag per line, in the order given, not by need: needs {3, 1, 2} with room for two rows
    // drop only "b", since three rows less one already fit.
    std::vector<bool> shown;
  } cases[] = {
      {"fits", {"a", "b", "c"}, {1, 2, 3}, 3, 80, {true, true, true}},
      {"width not known: all of it", {"a", "b", "c"}, {1, 2, 3}, 1, 0, {true, true, true}},
      {"the lowest need first", {"a", "b", "c"}, {3, 1, 2}, 2, 80, {true, false, true}},
      {"the earlier first among equals", {"a", "b", "c"}, {2, 2, 2}, 1, 80, {false, false, true}},
      {"a line of two rows counts two", {twoRows, "b", "c"}, {1, 2, 2}, 2, 80, {false, true, true}},
      {"... and is wrapped to the width", {twoRows, "b"}, {2, 1}, 2, 120, {true, true}},
      {"a word too long for the row is one row", {longLine, "b"}, {2, 1}, 2, 80, {true, true}},
      {"never past what is always shown", {"a", "b", "c"}, {kAlwaysShown, 1, kAlwaysShown}, 1, 80,
       {true, false, true}},
      {"nothing to leave off", {}, {}, 0, 80, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(linesShown(c.lines, c.need, c.rows, c.width), c.shown);
  }
}

}  // namespace
}  // namespace zevadaz
