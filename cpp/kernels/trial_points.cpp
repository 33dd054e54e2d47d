/*
 * Turns score and count into the two objectives pareto_split takes, both oriented so that larger
 * is better. The other two functions read per-trial values for the plot's axis spans and points.
 */
#include "kernels/trial_points.hpp"

#include <algorithm>
#include <limits>

namespace velto {

ParetoSplit score_count_front(const double* score, const double* count, std::size_t n, double sign,
                              const std::int64_t* order) {
  std::vector<double> gain(n);
  std::vector<double> size(n);
  for (std::size_t i = 0; i < n; ++i) {
    gain[i] = sign * score[i];
    // Negating makes smaller counts better: counts 3 and 5 become -3 and -5.
    size[i] = -count[i];
  }
  return pareto_split(gain.data(), size.data(), n, order);
}

double trial_span(const double* v, const ParetoSplit& split) {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (const auto* part : {&split.front, &split.rest}) {
    for (std::int64_t t : *part) {
      // A NaN v[t] takes no part, because std::min and std::max return their first argument when
      // compared with NaN.
      lo = std::min(lo, v[t]);
      hi = std::max(hi, v[t]);
    }
  }
  return hi - lo;
}

void gather_trials(const double* v, const std::vector<std::int64_t>& trials, double* out) {
  for (std::size_t k = 0; k < trials.size(); ++k) out[k] = v[trials[k]];
}

}  // namespace velto
