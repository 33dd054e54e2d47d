#include "kernels/interval_select.hpp"

#include <cmath>
#include <limits>

namespace velto {

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The smallest int64 v with pass(v), for a test that fails below some value and passes from it
// on (false when no int64 value passes). Every int64 value's double is monotone in the value, so
// each double comparison is such a test.
template <typename Test>
bool first_passing(Test pass, std::int64_t& out) {
  if (!pass(kMax)) return false;
  std::int64_t lo = kMin;  // invariant: the answer lies in [lo, hi]
  std::int64_t hi = kMax;
  while (lo < hi) {
    const std::int64_t mid =
        lo + static_cast<std::int64_t>(
                 (static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo)) / 2);
    if (pass(mid)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  out = lo;
  return true;
}

// The largest int64 v with pass(v), for a test that passes up to some value and fails above it.
template <typename Test>
bool last_passing(Test pass, std::int64_t& out) {
  std::int64_t first_failing = 0;
  if (!first_passing([&](std::int64_t v) { return !pass(v); }, first_failing)) {
    out = kMax;
    return true;
  }
  if (first_failing == kMin) return false;
  out = first_failing - 1;
  return true;
}

}  // namespace

Interval::Interval(double lower, double upper, bool upper_closed)
    : lb(lower), ub(upper), closed(upper_closed), lo_int(1), hi_int(0) {
  no_first_ = !first_passing([&](std::int64_t v) { return lb <= static_cast<double>(v); }, first_);
  no_last_ = !last_passing(
      [&](std::int64_t v) {
        const double d = static_cast<double>(v);
        return closed ? d <= ub : d < ub;
      },
      last_);
  settle();
}

void Interval::settle() {
  if (no_first_ || no_last_) {
    lo_int = 1;
    hi_int = 0;
  } else {
    lo_int = first_;
    hi_int = last_;
  }
}

Interval Interval::with_integer_lower(IntegerBound b) const {
  Interval out = *this;
  out.no_first_ = b.beyond > 0;
  out.first_ = b.beyond < 0 ? kMin : b.value;
  out.settle();
  return out;
}

Interval Interval::with_integer_upper(IntegerBound b) const {
  Interval out = *this;
  out.no_last_ = b.beyond < 0 || (!closed && b.beyond == 0 && b.value == kMin);
  if (!out.no_last_) out.last_ = b.beyond > 0 ? kMax : (closed ? b.value : b.value - 1);
  out.settle();
  return out;
}

}  // namespace velto
