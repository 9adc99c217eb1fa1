// Thread limits for the companion's n_jobs. mervo and this module share one
// oneTBB library, so an arena entered here bounds the loops mervo's classes
// start too, for this call only: other threads keep every core.
#include "python/companion/thread_limit.hpp"

#include <climits>
#include <cstdint>

#include "core/parallel.hpp"
#include "python/args.hpp"
#include "python/errors.hpp"

namespace mervo::py {

PyObject* with_threads(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
    return guarded([&]() -> PyObject* {
        if (nargs < 2)
            throw UserError{PyExc_TypeError, "with_threads() takes a thread count, a function and its arguments"};
        const std::uint64_t n = to_u64(args[0], "n");
        if (n < 1) throw UserError{PyExc_ValueError, "with_threads() needs at least 1 thread"};
        const int threads = n > static_cast<std::uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
        // The call holds the interpreter lock on this thread, as it came in.
        PyRef result = par::within_threads(
            threads, [&] { return PyRef::steal(PyObject_Vectorcall(args[1], args + 2, nargs - 2, nullptr)); });
        if (!result) throw_pending();
        return result.release();
    });
}

}  // namespace mervo::py
