// The owning handle for every PyObject reference the module holds.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

namespace mervo::py {

class PyRef {
public:
    PyRef() noexcept = default;
    /// Takes over a new reference (nullptr allowed).
    static PyRef steal(PyObject* p) noexcept { return PyRef(p); }
    /// Adds a reference to a borrowed object.
    static PyRef borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return PyRef(p);
    }

    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;
    PyRef(PyRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other) {
            Py_XDECREF(p_);
            p_ = std::exchange(other.p_, nullptr);
        }
        return *this;
    }
    ~PyRef() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    /// Hands the reference to the caller (for returning to the interpreter).
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    explicit PyRef(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

/// A reference kept until the process ends (class objects, the fault type):
/// never released, because the interpreter may be gone when statics unwind.
class ProcessRef {
public:
    PyObject* get() const noexcept { return p_; }
    void keep(PyRef ref) noexcept { p_ = ref.release(); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

}  // namespace mervo::py
