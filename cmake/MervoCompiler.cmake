# A C++20 compiler, or a message that says which package brings one.
include(CheckLanguage)
check_language(CXX)
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR
    "mervo needs a C++20 compiler and CMake found none.\n"
    "Install one (Debian/Ubuntu: apt-get install g++) or name it in the CXX environment variable.")
endif()
enable_language(CXX)

include(CheckCXXSourceCompiles)
set(CMAKE_CXX_STANDARD 20)
check_cxx_source_compiles([[
  #include <bit>
  #include <concepts>
  #include <span>
  template <std::floating_point T> T first(std::span<const T> s) { return s.front(); }
  int main() { const double a[1] = {1.0}; return std::bit_cast<long>(first<double>(a)) == 0; }
]] MERVO_CXX20_WORKS)
unset(CMAKE_CXX_STANDARD)
if(NOT MERVO_CXX20_WORKS)
  message(FATAL_ERROR
    "${CMAKE_CXX_COMPILER} (${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}) cannot compile C++20.\n"
    "Install a newer one (Debian/Ubuntu: apt-get install g++, GCC 11 or newer) and name it in CXX.")
endif()
