#include "kernels/histogram_bins.hpp"

#include <cmath>

#include "kernels/parallel_chunks.hpp"

namespace velto {

bool strictly_increasing(const std::vector<double>& edges) {
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (std::isnan(edges[i])) return false;
    if (i > 0 && !(edges[i - 1] < edges[i])) return false;
  }
  return true;
}

template <typename T>
std::vector<std::int32_t> histogram_bin_ids(StridedView<T> col, const std::vector<double>& edges,
                                            bool last_closed, unsigned threads) {
  std::vector<std::int32_t> ids(static_cast<std::size_t>(col.size), -1);
  if (edges.size() < 2) return ids;
  const std::ptrdiff_t k = static_cast<std::ptrdiff_t>(edges.size()) - 1;
  const double first = edges.front();
  const double last = edges.back();
  // Equal-width edges let a row's bin be guessed from its offset; the comparisons with the
  // actual edges then settle it, so the result is the binary search's for any increasing edges.
  const double scale = static_cast<double>(k) / (last - first);
  const double* e = edges.data();
  std::int32_t* out = ids.data();
  for_chunks(ids.size(), usable_chunks(ids.size(), threads),
             [&](unsigned, std::size_t begin, std::size_t end) {
               for (auto i = static_cast<std::ptrdiff_t>(begin);
                    i < static_cast<std::ptrdiff_t>(end); ++i) {
                 const double v = static_cast<double>(col[i]);
                 if (!(v >= first && v < last)) {  // outside, NaN, or the top edge itself
                   if (v == last && last_closed) out[i] = static_cast<std::int32_t>(k - 1);
                   continue;
                 }
                 // Clamped before the conversion: over a subnormal range `scale` is infinite and
                 // the offset infinite or NaN, which no integer can hold. The edges below then
                 // settle the bin.
                 const double g = (v - first) * scale;
                 std::ptrdiff_t b =
                     g < static_cast<double>(k - 1) ? static_cast<std::ptrdiff_t>(g) : k - 1;
                 // One step each way, without branches: e[0] <= v < e[k] keeps both reads in range.
                 b -= static_cast<std::ptrdiff_t>(v < e[b]);
                 b += static_cast<std::ptrdiff_t>(v >= e[b + 1]);
                 if (v < e[b] || v >= e[b + 1]) {  // only for uneven edges
                   while (b > 0 && v < e[b]) --b;
                   while (b < k - 1 && v >= e[b + 1]) ++b;
                 }
                 out[i] = static_cast<std::int32_t>(b);
               }
             });
  return ids;
}

template std::vector<std::int32_t> histogram_bin_ids(StridedView<double>,
                                                     const std::vector<double>&, bool, unsigned);
template std::vector<std::int32_t> histogram_bin_ids(StridedView<std::int64_t>,
                                                     const std::vector<double>&, bool, unsigned);
template std::vector<std::int32_t> histogram_bin_ids(StridedView<std::int32_t>,
                                                     const std::vector<double>&, bool, unsigned);
template std::vector<std::int32_t> histogram_bin_ids(StridedView<bool>, const std::vector<double>&,
                                                     bool, unsigned);

}  // namespace velto
