// The bin of every row among equal-width histogram bins searched one by one (the one-feature
// interval search): bin i holds edges[i] <= v < edges[i + 1], the last bin also v == edges.back()
// when it is closed. A row outside every bin, or NaN, gets -1, "no group" for group_rows.hpp.
#pragma once

#include <cstdint>
#include <vector>

#include "kernels/strided.hpp"

namespace velto {

// True when every edge is larger than the one before (and none is NaN).
bool strictly_increasing(const std::vector<double>& edges);

// Requires strictly increasing edges (otherwise bins overlap and a value could belong to two of
// them, which a single id cannot express). Rows are split over `threads` threads; the ids do not
// depend on the count. T is double, std::int64_t, std::int32_t or bool.
template <typename T>
std::vector<std::int32_t> histogram_bin_ids(StridedView<T> col, const std::vector<double>& edges,
                                            bool last_closed, unsigned threads = 1);

}  // namespace velto
