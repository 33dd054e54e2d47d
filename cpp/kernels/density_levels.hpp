// Where a density curve, sampled on a grid, crosses a level: the high-density regions of the
// density search. The caller refines each bracket with a root finder and clips the roots.
#pragma once

#include <cstddef>
#include <vector>

namespace velto {

struct LevelCrossings {
  // Every sample lies below the level: the level sits above a peak narrower than the grid
  // spacing (only for a non-empty grid).
  bool all_below = false;
  // np.argmax of density - level: the first highest sample, or the first NaN.
  std::size_t top = 0;
  // Grid points whose density equals the level exactly, ascending.
  std::vector<std::size_t> on_level;
  // Positions i whose density lies strictly on the other side of the level than at i + 1.
  std::vector<std::size_t> brackets;
};

// The differences density[i] - level decide everything, as they are computed in double.
LevelCrossings level_crossings(const double* density, std::size_t m, double level);

// numpy's round(v, 5): rint(v * 1e5) / 1e5, ties to even.
double round5(double v);

}  // namespace velto
