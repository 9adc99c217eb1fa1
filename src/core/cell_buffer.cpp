// Large tables ask the kernel for transparent huge pages, as NumPy does.
#include "core/cell_buffer.hpp"

#include <new>

#include <sys/mman.h>

namespace mervo {

namespace {
constexpr std::size_t huge_page = std::size_t(1) << 21;
constexpr std::size_t huge_threshold = std::size_t(1) << 22;
}  // namespace

CellBuffer allocate_cells(std::size_t n) {
    const std::size_t bytes = n * sizeof(double);
    void* p = nullptr;
    if (bytes >= huge_threshold) {
        const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
        p = std::aligned_alloc(huge_page, rounded);
        if (p != nullptr) madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure is harmless
    } else {
        p = std::malloc(bytes == 0 ? 1 : bytes);
    }
    if (p == nullptr) throw std::bad_alloc();
    return CellBuffer(static_cast<double*>(p));
}

}  // namespace mervo
