// A private function of the engine module for benchmarks: Mice's fit and
// transform on a short, wide table with the rows' products formed for every
// column, as before they were kept up to date, to time beside the kept road.
#pragma once

#include <Python.h>

namespace mervo::py {

/// The functions the engine module adds for comparisons.
PyMethodDef* comparison_functions();

}  // namespace mervo::py
