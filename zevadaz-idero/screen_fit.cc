/*
 * Starts with every line shown, then hides the least needed one by one until the remaining rows
 * fit.
 */
#include "screen_fit.h"

#include <algorithm>
#include <numeric>

#include "console.h"

namespace zevadaz {

std::vector<bool> linesShown(const std::vector<std::string>& lines, const std::vector<int>& need, size_t rows,
                             int width) {
  std::vector<bool> shown(lines.size(), true);
  if (width <= 0) return shown;
  std::vector<size_t> taken(lines.size());
  size_t total = 0;
  for (size_t i = 0; i < lines.size(); ++i) total += taken[i] = rowsOf(lines[i], width);
  std::vector<size_t> order(lines.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&need](size_t a, size_t b) { return need[a] < need[b]; });
  for (size_t i : order) {
    // Needs are sorted ascending and kAlwaysShown is INT_MAX, so the first such line means no
    // later one may go, even if the total is still too high.
    if (total <= rows || need[i] == kAlwaysShown) break;
    shown[i] = false;
    total -= taken[i];
  }
  return shown;
}

}  // namespace zevadaz
