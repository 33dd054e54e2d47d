#include "kernels/bucket_means.hpp"

#include <limits>
#include <stdexcept>

#include "kernels/pairwise_mean.hpp"

namespace velto {

namespace {

constexpr std::size_t kBlock = 128;
constexpr std::int64_t kCombine = -1;

// Post-order plan of numpy's pairwise tree for n values: a block size (a leaf) or kCombine
// (add the two latest subtree sums). The depth is log2(n / 128), so the recursion is bounded.
void plan_tree(std::size_t n, std::vector<std::int64_t>& plan) {
  if (n <= kBlock) {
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
  std::size_t step = 0;   // next plan entry
  std::size_t filled = 0;
  double buffer[kBlock];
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

}  // namespace

GroupMeans grouped_means(const std::vector<std::int32_t>& ids, std::size_t k,
                         StridedView<double> values) {
  if (static_cast<std::size_t>(values.size) < ids.size()) {
    throw std::out_of_range("grouped_means: fewer values than rows");
  }
  GroupMeans out;
  out.counts.assign(k, 0);
  for (std::int32_t id : ids) {
    if (id >= 0 && static_cast<std::size_t>(id) < k) ++out.counts[static_cast<std::size_t>(id)];
  }
  std::vector<std::int64_t> plan;
  std::vector<Group> groups(k);
  for (std::size_t g = 0; g < k; ++g) {
    groups[g].start = groups[g].step = plan.size();
    if (out.counts[g] > 0) plan_tree(out.counts[g], plan);
    groups[g].end = plan.size();
  }
  for (std::size_t r = 0; r < ids.size(); ++r) {
    const std::int32_t id = ids[r];
    if (id < 0 || static_cast<std::size_t>(id) >= k) continue;
    Group& g = groups[static_cast<std::size_t>(id)];
    g.buffer[g.filled++] = values[static_cast<std::ptrdiff_t>(r)];
    if (g.filled == static_cast<std::size_t>(plan[g.step])) {
      g.sums.push_back(pairwise_sum(g.buffer, g.filled));
      g.filled = 0;
      ++g.step;
      g.settle(plan);
    }
  }
  out.means.assign(k, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t g = 0; g < k; ++g) {
    if (out.counts[g] == 0) continue;
    if (groups[g].sums.size() != 1 || groups[g].step != groups[g].end) {
      throw std::logic_error("grouped_means: unfinished pairwise tree");
    }
    out.means[g] = (0.0 + groups[g].sums.back()) / static_cast<double>(out.counts[g]);
  }
  return out;
}

}  // namespace velto
