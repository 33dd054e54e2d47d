// numpy-exact means of many row groups at once: for every group id g in [0, k), the row count and
// np.mean(values[rows of g]) with the rows in ascending order (NaN for an empty group). Ids follow
// group_rows.hpp: a negative id puts a row in no group, an id of k or more is std::out_of_range.
//
// np.mean sums a float64 array pairwise: blocks of at most 128 values summed with eight
// accumulators, combined by recursive halving. The tree depends only on the group's size, so once
// the sizes are counted every group can be summed as its values stream by: each group that holds
// rows buffers at most one block of its own values and keeps a small stack of finished subtree
// sums, so beyond one index per group the extra memory follows the rows, not k. With more than
// one thread the values are instead scattered into group order (one copy of the values)
// and the groups summed in parallel. Both give np.mean of the gathered group bit for bit.
// Integer and boolean values are summed exactly and divided once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kernels/strided.hpp"

namespace velto {

struct GroupMeans {
  std::vector<std::size_t> counts;
  std::vector<double> means;  // NaN for an empty group
  bool exact = true;          // false: integer sums left 2^53, callers take np.mean
};

// `values` holds one value per id: fewer values than ids is std::out_of_range (a row without a
// value), more is std::invalid_argument. Id is std::int32_t or std::int64_t; T is double,
// std::int64_t, std::int32_t or bool.
template <typename Id, typename T>
GroupMeans group_means(const std::vector<Id>& ids, std::size_t k, StridedView<T> values,
                       unsigned threads = 1);

}  // namespace velto
