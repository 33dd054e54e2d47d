// NaN and infinity, spelt once for every kernel test.
#pragma once

#include <limits>

namespace velto {

inline constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace velto
