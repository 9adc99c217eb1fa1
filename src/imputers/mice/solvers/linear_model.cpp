// The coefficients of a least-squares solver, absent before its first fit.
#include "imputers/mice/solvers/linear_model.hpp"

#include <string>

namespace mervo::mice {

std::optional<std::span<const double>> LinearModel::coefficients() const {
    if (!coefficients_) absent_fault(("coefficients of an unfitted " + std::string(kind_)).c_str());
    return std::span<const double>(*coefficients_);
}

}  // namespace mervo::mice
