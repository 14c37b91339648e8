/*
 * Pins the text progressText gives for a byte count: mebibytes rounded to one decimal, the figure
 * in colour.
 */
#include "http.h"

#include <gtest/gtest.h>

namespace zevadaz {
namespace {

TEST(ProgressTextTest, MebibytesWithOneDecimal) {
  // Half a tenth of 1048576 bytes is 52428.8, so 52428 rounds down and 52429 up.
  struct Case {
    long long total;
    const char* figure;
  } cases[] = {
      {0, "0.0"},
      {52428, "0.0"},  // just under half a tenth
      {52429, "0.1"},
      {1048576, "1.0"},
      {1572864, "1.5"},
      {536870912, "512.0"},
      {10737418240LL, "10240.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(progressText(c.total), std::string("    \033[36m") + c.figure + " MB\033[0m downloaded") << c.total;
}

}  // namespace
}  // namespace zevadaz
