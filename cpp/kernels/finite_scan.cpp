// The kernel is a header template; compiling the header on its own keeps it self-contained.
#include "kernels/finite_scan.hpp"
