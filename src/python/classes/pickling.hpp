// Pickling and copying an imputer: `__reduce__` gives (class, (), state
// record) and `__setstate__` replaces the object's record with the one the
// state record holds, so pickle, copy and joblib all take the same road.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>
#include <vector>

#include "python/classes/imputer_class.hpp"
#include "state/record.hpp"

namespace mervo::py {

template <class Record>
using SaveState = std::vector<std::byte> (*)(const Record&);
template <class Record>
using LoadState = Record (*)(std::span<const std::byte>, std::type_identity<Record>);

/// `__reduce__`: the record is read under shared use, like `transform`.
template <class Record, SaveState<Record> save>
PyObject* reduce_state(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        auto& inst = instance_of<Record>(self);
        std::vector<std::byte> bytes;
        {
            SharedUse use(inst.use);
            bytes = save(*inst.record);
        }
        PyRef state = checked(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<Py_ssize_t>(bytes.size())));
        PyRef no_args = checked(PyTuple_New(0));
        return checked(PyTuple_Pack(3, reinterpret_cast<PyObject*>(Py_TYPE(self)), no_args.get(), state.get()))
            .release();
    });
}

/// `__setstate__`: reads the whole record first, then takes exclusive use and
/// replaces the object's record; a bad record leaves the object as it was.
template <class Record, LoadState<Record> load>
PyObject* restore_state(PyObject* self, PyObject* state) {
    return guarded([&]() -> PyObject* {
        if (!PyBytes_Check(state))
            throw UserError{PyExc_TypeError, std::string("a state record must be bytes, not ") + Py_TYPE(state)->tp_name};
        const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(PyBytes_AS_STRING(state)),
                                               static_cast<std::size_t>(PyBytes_GET_SIZE(state)));
        std::optional<Record> loaded;
        try {
            loaded.emplace(load(bytes, std::type_identity<Record>{}));
        } catch (const state::BadRecord& e) {
            throw UserError{PyExc_ValueError, e.what()};
        }
        auto& inst = instance_of<Record>(self);
        ExclusiveUse use(inst.use, OnConflict::RuntimeError);
        *inst.record = std::move(*loaded);
        Py_RETURN_NONE;
    });
}

template <class Record, SaveState<Record> save>
PyMethodDef reduce_method() {
    return {"__reduce__", reduce_state<Record, save>, METH_NOARGS,
            "__reduce__($self, /)\n--\n\nHelper for pickle and copy: the class and the object's state record."};
}

template <class Record, LoadState<Record> load>
PyMethodDef setstate_method() {
    return {"__setstate__", restore_state<Record, load>, METH_O,
            "__setstate__($self, state, /)\n--\n\nTakes over the state record made by __reduce__."};
}

}  // namespace mervo::py
