// The class object of the companion's multiple-imputation engine.
#pragma once

#include "python/pyref.hpp"

namespace mervo::py {

PyTypeObject* chains_class();

}  // namespace mervo::py
