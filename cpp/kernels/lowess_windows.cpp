#include "kernels/lowess_windows.hpp"

#include <cmath>
#include <stdexcept>
#include <unordered_map>

namespace velto {

std::size_t lowess_window(double frac, std::size_t rows) {
  // The same double arithmetic and truncation as statsmodels' own `int(frac * n + 1e-10)`.
  auto k = static_cast<std::size_t>(frac * static_cast<double>(rows) + 1e-10);
  if (k < 2) k = 2;
  if (k > rows) k = rows;
  return k;
}

std::size_t fewest_smoothing_rows(double frac) {
  if (!(frac > 0.0 && frac <= 1.0)) throw std::invalid_argument("frac must be in (0, 1]");
  // The window grows by at most one row per row (frac <= 1), so the first n whose window reaches
  // the size is found by counting up from the size itself.
  std::size_t n = LowessWindows::kSmoothingWindow;
  while (lowess_window(frac, n) < LowessWindows::kSmoothingWindow) ++n;
  return n;
}

LowessWindows lowess_windows(StridedView<double> x, StridedView<double> y, double frac) {
  LowessWindows out;
  std::unordered_map<double, std::size_t> counts;
  for (std::ptrdiff_t i = 0; i < x.size; ++i) {
    double v = x[i];
    if (!std::isfinite(v) || !std::isfinite(y[i])) continue;
    if (v == 0.0) v = 0.0;  // -0.0 and 0.0 sort as one value
    ++out.rows;
    const std::size_t c = ++counts[v];
    if (c > out.largest_tie) {
      out.largest_tie = c;
      out.tied_value = v;
    }
  }
  out.window = lowess_window(frac, out.rows);
  return out;
}

}  // namespace velto
