/*
 * Pins the progress line byte for byte, first against hand-picked totals, then against what
 * printf's %.1f gives for the same totals.
 */
#include "download.h"

#include <stdio.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "test_util.h"

namespace zevadaz {
namespace {

TEST(ProgressTextTest, MebibytesWithOneDecimal) {
  // The expected text holds colour escapes, so a NO_COLOR set by whoever runs the tests must not
  // decide the outcome.
  ScopedEnv colours("NO_COLOR", "", true);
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
  for (const auto& c : cases) {
    char line[64];
    size_t n = formatProgress(line, sizeof line, c.total);
    // Built from the returned length, so a wrong count fails too.
    EXPECT_EQ(std::string(line, n), std::string("\r    \033[36m") + c.figure + " MB\033[0m downloaded") << c.total;
  }
}

TEST(ProgressTextTest, SameFigureAsPrintf) {
  ScopedEnv colours("NO_COLOR", "", true);
  // Ties at every twentieth of a mebibyte, their neighbours, and a spread of totals.
  std::vector<long long> totals;
  for (long long k = 0; k < 2000; ++k) {
    // Whole-number form of k * 52428.8: k = 5 gives 262144, exactly 0.25 MiB, a true tie that
    // printf rounds to the even 0.2.
    long long tie = k * 52428 + k * 8 / 10;  // near k twentieths
    for (long long d = -2; d <= 2; ++d) totals.push_back(std::max(0LL, tie + d));
    totals.push_back(k * 52428 * 1000 + k * 7919);
  }
  for (long long k = 0; k < 4000; ++k) totals.push_back(k * 1048576 / 20);  // exact twentieths
  for (long long total : totals) {
    char expected[64], line[64];
    snprintf(expected, sizeof expected, "\r    \033[36m%.1f MB\033[0m downloaded",
             static_cast<double>(total) / 1048576.0);
    size_t n = formatProgress(line, sizeof line, total);
    // Stops at the first mismatch, as one rounding slip could repeat over thousands of totals.
    ASSERT_EQ(std::string(line, n), expected) << total;
  }
}

}  // namespace
}  // namespace zevadaz
