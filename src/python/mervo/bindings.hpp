// The class objects of the five imputers, each made on first request.
#pragma once

#include "python/pyref.hpp"

namespace mervo::py {

PyTypeObject* knn_imputer_class();
PyTypeObject* mice_class();
PyTypeObject* simple_imputer_class();
PyTypeObject* constant_imputer_class();
PyTypeObject* miss_forest_class();

}  // namespace mervo::py
