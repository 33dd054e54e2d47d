// The kernel is a header template; compiling the header on its own keeps it self-contained.
#include "finite_scan.hpp"
