/*
 * Merges per-chunk extremes in row order into the argmin and argmax positions one serial pass
 * would give; the first chunk reporting a NaN sets both to that NaN's row.
 */
#include "kernels/column_extremes.hpp"

namespace velto {

ExtremePositions fold_extreme_parts(const ExtremePart* parts, std::size_t count,
                                    std::size_t step) {
  ExtremePositions out;
  bool started = false;
  double lo = 0.0;
  double hi = 0.0;
  for (std::size_t c = 0; c < count; ++c) {
    const ExtremePart& p = parts[c * step];
    if (p.lo_pos < 0) continue;
    if (p.nan_pos >= 0) {
      out.min_pos = out.max_pos = p.nan_pos;
      return out;
    }
    // Strict comparison keeps the earlier chunk's extreme on ties, so the first occurrence wins.
    if (!started || p.lo < lo) {
      lo = p.lo;
      out.min_pos = p.lo_pos;
    }
    if (!started || p.hi > hi) {
      hi = p.hi;
      out.max_pos = p.hi_pos;
    }
    started = true;
  }
  return out;
}

}  // namespace velto
