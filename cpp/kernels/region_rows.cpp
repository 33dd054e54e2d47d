// The kernels are header templates; compiling the header on its own keeps it self-contained.
#include "kernels/region_rows.hpp"
