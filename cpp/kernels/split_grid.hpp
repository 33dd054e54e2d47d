// The split grids of a boosted ensemble's rules: split points calibrated to the float32 values
// the booster compares in.
#pragma once

namespace velto {

// The nearest float32 value, as np.float32(v) rounds it (overflow to +-inf, NaN kept), returned as
// a double.
double round_to_float32(double v);

}  // namespace velto
