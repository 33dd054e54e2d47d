/*
 * Classifies the grid samples of a density against a level using the differences density - level:
 * whether every sample lies below, the argmax, exact hits and sign changes between neighbours.
 */
#include "kernels/density_levels.hpp"

#include <cmath>

namespace velto {

LevelCrossings level_crossings(const double* density, std::size_t m, double level) {
  LevelCrossings out;
  std::vector<double> gap(m);
  bool all_below = true;
  for (std::size_t i = 0; i < m; ++i) {
    gap[i] = density[i] - level;
    all_below = all_below && gap[i] < 0;
    // Once top points at a NaN, no later sample replaces it.
    const double best = gap[out.top];
    if (!std::isnan(best) && (std::isnan(gap[i]) || gap[i] > best)) out.top = i;
  }
  out.all_below = all_below && m > 0;
  for (std::size_t i = 0; i < m; ++i) {
    if (gap[i] == 0) out.on_level.push_back(i);
  }
  for (std::size_t i = 0; i + 1 < m; ++i) {
    // A negative product means strictly opposite signs. A zero or NaN side gives no bracket.
    if (gap[i] * gap[i + 1] < 0) out.brackets.push_back(i);
  }
  return out;
}

double round5(double v) { return std::nearbyint(v * 1e5) / 1e5; }

}  // namespace velto
