#include "kernels/group_means.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "kernels/group_rows.hpp"
#include "kernels/pairwise_mean.hpp"
#include "kernels/parallel_chunks.hpp"

namespace velto {

namespace {

constexpr std::int64_t kCombine = -1;

// Post-order plan of numpy's pairwise tree for n values: a block size (a leaf) or kCombine
// (add the two latest subtree sums). The depth is log2(n / 128), so the recursion is bounded.
void plan_tree(std::size_t n, std::vector<std::int64_t>& plan) {
  if (n <= kPairwiseBlock) {
    plan.push_back(static_cast<std::int64_t>(n));
    return;
  }
  std::size_t n2 = n / 2;
  n2 -= n2 % 8;
  plan_tree(n2, plan);
  plan_tree(n - n2, plan);
  plan.push_back(kCombine);
}

struct Group {
  std::size_t start = 0;  // this group's plan entries are plan[start .. end)
  std::size_t end = 0;
  std::size_t step = 0;    // next plan entry
  std::size_t buffer = 0;  // where this group's block of values starts in the shared buffer
  std::size_t filled = 0;
  std::vector<double> sums;  // finished subtree sums, a stack

  // Runs the plan's combines after a leaf, then stops at the next leaf.
  void settle(const std::vector<std::int64_t>& plan) {
    while (step < end && plan[step] == kCombine) {
      const double right = sums.back();
      sums.pop_back();
      sums.back() = sums.back() + right;
      ++step;
    }
  }
};

// One thread: every group summed as its values stream by. Only the groups that hold rows get
// summing state, and each buffers at most min(its rows, 128) values, so the scratch follows the
// rows whatever k is.
template <typename Id>
GroupMeans streamed_means(const std::vector<Id>& ids, std::size_t k, StridedView<double> values) {
  GroupMeans out;
  out.counts.assign(k, 0);
  for (const Id id : ids) {
    if (detail::in_group(id, k)) ++out.counts[static_cast<std::size_t>(id)];
  }
  std::size_t present = 0;
  for (const std::size_t c : out.counts) present += c > 0 ? 1 : 0;
  // The summing state of group g is groups[held[g]]; held is read only for groups with rows.
  std::vector<std::size_t> held(k);
  std::vector<Group> groups;
  groups.reserve(present);
  std::vector<std::int64_t> plan;
  std::size_t buffered = 0;
  for (std::size_t g = 0; g < k; ++g) {
    if (out.counts[g] == 0) continue;
    held[g] = groups.size();
    Group& group = groups.emplace_back();
    group.start = group.step = plan.size();
    plan_tree(out.counts[g], plan);
    group.end = plan.size();
    group.buffer = buffered;
    buffered += std::min(out.counts[g], kPairwiseBlock);
  }
  std::vector<double> buffer(buffered);
  for (std::size_t r = 0; r < ids.size(); ++r) {
    const Id id = ids[r];
    if (id < 0) continue;
    Group& g = groups[held[static_cast<std::size_t>(id)]];
    double* block = buffer.data() + g.buffer;
    block[g.filled++] = values[static_cast<std::ptrdiff_t>(r)];
    if (g.filled == static_cast<std::size_t>(plan[g.step])) {
      g.sums.push_back(pairwise_sum(block, g.filled));
      g.filled = 0;
      ++g.step;
      g.settle(plan);
    }
  }
  out.means.assign(k, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t g = 0; g < k; ++g) {
    if (out.counts[g] == 0) continue;
    const Group& group = groups[held[g]];
    if (group.sums.size() != 1 || group.step != group.end) {
      throw std::logic_error("group_means: unfinished pairwise tree");
    }
    out.means[g] = (0.0 + group.sums.back()) / static_cast<double>(out.counts[g]);
  }
  return out;
}

// Several threads: the values scattered into group order, then each group summed.
template <typename Id>
GroupMeans scattered_means(const std::vector<Id>& cells, std::size_t n_cells,
                           StridedView<double> values, unsigned threads) {
  const std::size_t n = cells.size();
  const unsigned chunks = usable_chunks(n, threads);
  // Per-chunk counts; a cell's rows from chunk t follow those of chunks before t, so the scatter
  // keeps every cell's rows in ascending order whatever the number of chunks.
  std::vector<std::vector<std::size_t>> slot(chunks, std::vector<std::size_t>(n_cells, 0));
  for_chunks(n, chunks, [&](unsigned t, std::size_t begin, std::size_t end) {
    std::vector<std::size_t>& count = slot[t];
    for (std::size_t i = begin; i < end; ++i) {
      const Id c = cells[i];
      if (detail::in_group(c, n_cells)) ++count[static_cast<std::size_t>(c)];
    }
  });
  GroupMeans out;
  out.counts.assign(n_cells, 0);
  std::vector<std::size_t> segment(n_cells + 1, 0);
  std::size_t running = 0;
  for (std::size_t c = 0; c < n_cells; ++c) {
    segment[c] = running;
    for (unsigned t = 0; t < chunks; ++t) {
      const std::size_t k = slot[t][c];
      slot[t][c] = running;  // from here on: where chunk t writes its next row of cell c
      running += k;
    }
    out.counts[c] = running - segment[c];
  }
  segment[n_cells] = running;
  std::vector<double> sorted(running);
  for_chunks(n, chunks, [&](unsigned t, std::size_t begin, std::size_t end) {
    std::vector<std::size_t>& next = slot[t];
    for (std::size_t i = begin; i < end; ++i) {
      const Id c = cells[i];
      if (c < 0) continue;
      sorted[next[static_cast<std::size_t>(c)]++] = values[static_cast<std::ptrdiff_t>(i)];
    }
  });
  out.means.resize(n_cells);
  for_chunks(n_cells, usable_chunks(n_cells, chunks),
             [&](unsigned, std::size_t begin, std::size_t end) {
               for (std::size_t c = begin; c < end; ++c) {
                 out.means[c] = numpy_mean(sorted.data() + segment[c], segment[c + 1] - segment[c]);
               }
             });
  return out;
}

template <typename Id, typename T>
GroupMeans exact_means(const std::vector<Id>& ids, std::size_t k, StridedView<T> values) {
  std::vector<ExactSum> sums(k);
  for (std::size_t r = 0; r < ids.size(); ++r) {
    const Id id = ids[r];
    if (detail::in_group(id, k)) {
      sums[static_cast<std::size_t>(id)].add(values[static_cast<std::ptrdiff_t>(r)]);
    }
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

}  // namespace

template <typename Id, typename T>
GroupMeans group_means(const std::vector<Id>& ids, std::size_t k, StridedView<T> values,
                       unsigned threads) {
  if (static_cast<std::size_t>(values.size) < ids.size()) {
    throw std::out_of_range("group_means: fewer values than rows");
  }
  if (static_cast<std::size_t>(values.size) > ids.size()) {
    throw std::invalid_argument("group_means: more values than rows");
  }
  if constexpr (std::is_same_v<T, double>) {
    if (usable_chunks(ids.size(), threads) > 1) return scattered_means(ids, k, values, threads);
    return streamed_means(ids, k, values);
  } else {
    return exact_means(ids, k, values);
  }
}

#define VELTO_GROUP_MEANS(Id, T) \
  template GroupMeans group_means(const std::vector<Id>&, std::size_t, StridedView<T>, unsigned);
VELTO_GROUP_MEANS(std::int32_t, double)
VELTO_GROUP_MEANS(std::int32_t, std::int64_t)
VELTO_GROUP_MEANS(std::int32_t, std::int32_t)
VELTO_GROUP_MEANS(std::int32_t, bool)
VELTO_GROUP_MEANS(std::int64_t, double)
VELTO_GROUP_MEANS(std::int64_t, std::int64_t)
VELTO_GROUP_MEANS(std::int64_t, std::int32_t)
VELTO_GROUP_MEANS(std::int64_t, bool)
#undef VELTO_GROUP_MEANS

}  // namespace velto
