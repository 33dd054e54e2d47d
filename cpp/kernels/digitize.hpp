// np.digitize(values, interior, right) for a whole column: each row's bin among the m + 1 bins
// that m ascending interior points cut, with numpy's rules (right false: the count of points
// <= v; right true: the count < v; NaN sorts after every point and gets m). Repeated points are
// allowed.
//
// Few points (up to 16) are compared with every value eight rows at a time: a fixed number of
// compares and no load that waits on the value. More points are found by eight interleaved
// branch-free binary searches, whose chains of dependent loads the processor overlaps. Rows are
// split over threads; the result does not depend on their number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels/group_rows.hpp"
#include "kernels/strided.hpp"

namespace velto {

// The bin of every row, as Id (std::int32_t or std::int64_t; std::invalid_argument when m + 1 bins
// do not fit). With `counts`, also the rows per bin and chunk of rows (the chunks of
// count_groups_by_chunk with the same thread count), from the same pass. T is double,
// std::int64_t, std::int32_t or bool.
template <typename Id, typename T>
std::vector<Id> digitize(StridedView<T> values, const std::vector<double>& interior, bool right,
                         unsigned threads = 1, ChunkCounts* counts = nullptr);

// The second axis of a two-feature grid: cells[i] becomes cells[i] * (m + 1) plus the bin of
// values[i], the row-major number of the pair. `cells` holds the first axis' bins on entry and
// must have one entry per value (std::invalid_argument).
template <typename T>
void digitize_second_axis(StridedView<T> values, const std::vector<double>& interior, bool right,
                          std::vector<std::int64_t>& cells, unsigned threads = 1);

}  // namespace velto
