// Includes the NumPy C API; only each module's entry point (mervo/module.cpp,
// companion/engine_module.cpp) defines MERVO_IMPORTS_NUMPY and imports the
// API table, every other unit uses it.
#pragma once

#include "python/pyref.hpp"

#define NPY_NO_DEPRECATED_API NPY_1_22_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL MERVO_ARRAY_API
#ifndef MERVO_IMPORTS_NUMPY
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
