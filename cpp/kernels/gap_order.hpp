// Ordering of measured regions by their gap.
#pragma once

#include <vector>

namespace velto {

// Positions of `gaps` ordered largest first; ties keep their input order; NaN gaps come last, in
// input order. A strict weak ordering, unlike a raw `a > b` on NaN.
std::vector<std::size_t> order_by_gap_desc(const std::vector<double>& gaps);

}  // namespace velto
