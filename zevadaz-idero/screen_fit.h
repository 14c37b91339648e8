// A report laid out to fit one screen: what to leave off when it is too
// long, the lines least needed first.
#ifndef ZEVADAZ_SCREEN_FIT_H
#define ZEVADAZ_SCREEN_FIT_H

#include <limits.h>
#include <stddef.h>

#include <string>
#include <vector>

namespace zevadaz {

// The rows a report may fill at most: a Terminal window's own at its
// smallest, one of them left for the shell's prompt after it.
inline constexpr int kScreenRows = 24;

// A line that is never left off.
inline constexpr int kAlwaysShown = INT_MAX;

// Which of `lines` (each without its colours and line end) to show so that
// they take at most `rows` rows on a terminal of `width` columns: when they
// do not fit, lines are left off by `need` (the lowest first; the earlier
// first among equals) until they do, or until only lines always shown are
// left. All are shown when the width is not known (0).
std::vector<bool> linesShown(const std::vector<std::string>& lines, const std::vector<int>& need, size_t rows,
                             int width);

}  // namespace zevadaz

#endif  // ZEVADAZ_SCREEN_FIT_H
