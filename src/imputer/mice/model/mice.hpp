// Mice's record: the number of passes, the chosen back-end and the encoding flag.
#pragma once

#include <cstdint>
#include <string>

namespace mervo {

enum class SolverKind { Linear, Ridge, Pmm };

/// The regression back-end chosen at construction.
struct Backend {
    SolverKind kind = SolverKind::Linear;
    SolverKind pmm_inner = SolverKind::Linear;  // read only when kind is Pmm
    double alpha = 1.0;
};

struct Mice {
    Backend backend;
    std::uint64_t max_iter = 10;
    bool encoding = false;
    bool fitted = false;
};

/// Parses the back-end names, ignoring letter case; unknown names are faults.
Backend make_backend(const std::string& backend, double alpha, const std::string& pmm_backend);

}  // namespace mervo
