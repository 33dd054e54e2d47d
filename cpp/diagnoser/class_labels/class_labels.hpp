// Class labels as the ROC AUC of a classifier reads them, for the noise runs of jolttest and the
// worst-sample scores of sturdix that they take.
#pragma once

#include <pybind11/numpy.h>

namespace velto::glue {

namespace py = pybind11;

// `flat`, class labels as checked_labels returned them, as the ROC AUC reads them: labels held as
// objects that are all real numbers (a label column of dtype object, from a frame of mixed types)
// become the numeric array numpy makes of them, since the ROC AUC cannot tell which kind of target
// numbers held as objects are. Anything else is returned as it is (the same object): typed arrays,
// texts (numpy would make texts of numbers mixed with them) and whatever numpy cannot read as one
// numeric array.
py::array auc_labels(const py::array& flat);

}  // namespace velto::glue
