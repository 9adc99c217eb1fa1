# oneTBB and OpenBLAS with CBLAS and LAPACKE, from PyPI (tbb-devel and
# scipy-openblas32, the default) or from the Debian packages (MERVO_SYSTEM_LIBS).
# Gives TBB::tbb and mervo_blas; every library that cannot be found stops the
# build with the package that brings it.

set(MERVO_PYPI_HINT
  "pip install . brings it by itself; a build without isolation needs it installed in the same environment")
set(MERVO_SYSTEM_HINT "or configure with -DMERVO_SYSTEM_LIBS=ON to use the Debian packages")

add_library(mervo_blas INTERFACE)

if(MERVO_SYSTEM_LIBS)
  # The system's copies only: a Python environment on PATH may hold the PyPI ones.
  # Every missing package is named at once, so one apt-get brings them all.
  set(missing_text "")
  set(missing_packages "")
  macro(mervo_missing what package)
    string(APPEND missing_text " ${what} Install the Debian package ${package}.")
    list(APPEND missing_packages ${package})
  endmacro()
  find_package(TBB QUIET NO_SYSTEM_ENVIRONMENT_PATH)
  if(NOT TBB_FOUND)
    mervo_missing("oneTBB not found." libtbb-dev)
  endif()
  find_package(PkgConfig QUIET)
  if(NOT PKG_CONFIG_FOUND)
    mervo_missing("pkg-config not found; it locates OpenBLAS." pkg-config)
  else()
    pkg_check_modules(OPENBLAS QUIET IMPORTED_TARGET openblas)
    if(NOT OPENBLAS_FOUND)
      mervo_missing("OpenBLAS not found." libopenblas-dev)
    endif()
  endif()
  find_library(LAPACKE_LIBRARY NAMES lapacke)
  find_path(LAPACKE_INCLUDE_DIR NAMES lapacke.h)
  if(NOT LAPACKE_LIBRARY OR NOT LAPACKE_INCLUDE_DIR)
    mervo_missing("LAPACKE not found." liblapacke-dev)
  endif()
  if(missing_packages)
    list(JOIN missing_packages " " all)
    message(FATAL_ERROR "${missing_text} (apt-get install ${all})")
  endif()
  target_link_libraries(mervo_blas INTERFACE PkgConfig::OPENBLAS ${LAPACKE_LIBRARY})
  return()
endif()

# tbb-devel puts TBBConfig.cmake under <prefix>/lib/cmake/tbb of the Python
# environment, whose bin directory is on PATH (pip puts its build environment's
# there); CMake's own package search finds it through that prefix.
find_package(TBB QUIET)
if(NOT TBB_FOUND)
  message(FATAL_ERROR
    "oneTBB not found. Install the pip package tbb-devel (${MERVO_PYPI_HINT}), ${MERVO_SYSTEM_HINT} "
    "(apt-get install libtbb-dev).")
endif()

# scipy-openblas32 keeps its CMake package inside its Python package.
if(NOT Python_Interpreter_FOUND)
  find_package(Python 3.12 REQUIRED COMPONENTS Interpreter)
endif()
execute_process(
  COMMAND "${Python_EXECUTABLE}" -c
    "import importlib.util, pathlib, sys; spec = importlib.util.find_spec('scipy_openblas32'); \
sys.stdout.write(str(pathlib.Path(spec.origin).parent / 'lib') if spec else '')"
  OUTPUT_VARIABLE MERVO_OPENBLAS_LIB_DIR RESULT_VARIABLE MERVO_OPENBLAS_FOUND_BY_PYTHON ERROR_QUIET)
if(MERVO_OPENBLAS_LIB_DIR)
  find_package(OpenBLAS CONFIG QUIET NO_DEFAULT_PATH PATHS "${MERVO_OPENBLAS_LIB_DIR}/cmake/openblas")
endif()
if(NOT OpenBLAS_FOUND)
  message(FATAL_ERROR
    "OpenBLAS not found for ${Python_EXECUTABLE}. Install the pip package scipy-openblas32 (${MERVO_PYPI_HINT}), "
    "${MERVO_SYSTEM_HINT} (apt-get install pkg-config libopenblas-dev liblapacke-dev).")
endif()
# Its CBLAS and LAPACKE carry the prefix scipy_ on every name.
target_link_libraries(mervo_blas INTERFACE OpenBLAS::OpenBLAS)
target_compile_definitions(mervo_blas INTERFACE MERVO_BLAS_PREFIX=scipy_)
