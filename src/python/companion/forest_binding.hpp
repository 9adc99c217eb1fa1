// The class object of the companion's MissForest engine, which keeps the
// out-of-bag estimate of its error.
#pragma once

#include "python/pyref.hpp"

namespace mervo::py {

PyTypeObject* estimated_forest_class();

}  // namespace mervo::py
