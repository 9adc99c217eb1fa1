// The class object of the companion's single chain of chained equations.
#pragma once

#include "python/pyref.hpp"

namespace mervo::py {

PyTypeObject* single_chain_class();

}  // namespace mervo::py
