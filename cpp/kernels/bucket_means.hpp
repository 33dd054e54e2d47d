// numpy-exact means of many row groups in one pass, without gathering the groups.
//
// np.mean sums a float64 array pairwise: blocks of at most 128 values summed with eight
// accumulators, combined by recursive halving. The tree depends only on the group's size, so once
// the sizes are counted every group can be summed as its values stream by: each group buffers at
// most one block (128 values) and keeps a small stack of finished subtree sums. The result equals
// np.mean of the gathered group bit for bit, while the extra memory is O(groups * 128) instead of a
// copy of every value.
#pragma once

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "kernels/pairwise_mean.hpp"
#include "kernels/strided.hpp"

namespace velto {

struct GroupMeans {
  std::vector<std::size_t> counts;
  std::vector<double> means;  // NaN for an empty group
  bool exact = true;          // false: integer sums left 2^53, callers take np.mean
};

// Means of values[r] grouped by ids[r] in [0, k) (other ids are skipped), each group summed in
// ascending row order as np.mean(values[rows_of_group]) does. `values` must hold every row.
GroupMeans grouped_means(const std::vector<std::int32_t>& ids, std::size_t k,
                         StridedView<double> values);

// The same for integer or boolean values: an exact sum per group, one division (np.mean's value
// while the sums stay within 2^53; `exact` tells).
template <typename T>
GroupMeans grouped_exact_means(const std::vector<std::int32_t>& ids, std::size_t k,
                               StridedView<T> values) {
  if (static_cast<std::size_t>(values.size) < ids.size()) {
    throw std::out_of_range("grouped_exact_means: fewer values than rows");
  }
  std::vector<ExactSum> sums(k);
  for (std::size_t r = 0; r < ids.size(); ++r) {
    const std::int32_t id = ids[r];
    if (id < 0 || static_cast<std::size_t>(id) >= k) continue;
    sums[static_cast<std::size_t>(id)].add(values[static_cast<std::ptrdiff_t>(r)]);
  }
  GroupMeans out;
  out.counts.resize(k);
  out.means.assign(k, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t g = 0; g < k; ++g) {
    out.counts[g] = sums[g].count;
    out.exact = out.exact && sums[g].exact;
    if (sums[g].count > 0) out.means[g] = sums[g].mean();
  }
  return out;
}

}  // namespace velto
