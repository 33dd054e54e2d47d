// The kernel is a header; compiling it on its own keeps it self-contained.
#include "kernels/squared_errors.hpp"
