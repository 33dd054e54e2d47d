// The kernel is a header template (one instance per pair of score types); compiling the header
// on its own here keeps it self-contained.
#include "kernels/neighbour_gap.hpp"
