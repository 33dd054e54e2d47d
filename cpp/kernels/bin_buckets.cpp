#include "bin_buckets.hpp"

#include <stdexcept>

namespace velto {

BinBuckets bucket_by_id(const std::vector<std::int32_t>& ids, std::size_t k) {
  if (k > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::invalid_argument("bucket_by_id: too many bins");
  }
  BinBuckets b;
  b.offsets.assign(k + 1, 0);
  for (std::int32_t id : ids) {
    if (id >= 0 && static_cast<std::size_t>(id) < k) ++b.offsets[static_cast<std::size_t>(id) + 1];
  }
  for (std::size_t i = 0; i < k; ++i) b.offsets[i + 1] += b.offsets[i];
  b.rows.resize(static_cast<std::size_t>(b.offsets[k]));
  std::vector<Index> next(b.offsets.begin(), b.offsets.end() - 1);
  // Visiting rows in order keeps each bucket ascending.
  for (std::size_t r = 0; r < ids.size(); ++r) {
    const std::int32_t id = ids[r];
    if (id >= 0 && static_cast<std::size_t>(id) < k) {
      b.rows[static_cast<std::size_t>(next[static_cast<std::size_t>(id)]++)] = static_cast<Index>(r);
    }
  }
  return b;
}

bool strictly_increasing(const std::vector<double>& edges) {
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (std::isnan(edges[i])) return false;
    if (i > 0 && !(edges[i - 1] < edges[i])) return false;
  }
  return true;
}

}  // namespace velto
