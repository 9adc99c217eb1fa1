// Choosing Mice's back-end from its names.
#include "imputer/mice/model/mice.hpp"

#include <algorithm>
#include <cctype>

#include "utils/fault.hpp"

namespace mervo {

namespace {
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}
}  // namespace

Backend make_backend(const std::string& backend, double alpha, const std::string& pmm_backend) {
    Backend out;
    out.alpha = alpha;
    const std::string name = lower(backend);
    if (name == "linear") out.kind = SolverKind::Linear;
    else if (name == "ridge") out.kind = SolverKind::Ridge;
    else if (name == "pmm") {
        out.kind = SolverKind::Pmm;
        const std::string inner = lower(pmm_backend);
        if (inner == "linear") out.pmm_inner = SolverKind::Linear;
        else if (inner == "ridge") out.pmm_inner = SolverKind::Ridge;
        else
            fault("Solver " + pmm_backend +
                  " not supported! List of supported backend for PMM [\"linear\", \"ridge\"]");
    } else {
        fault("Solver " + backend + " not supported!");
    }
    return out;
}

}  // namespace mervo
