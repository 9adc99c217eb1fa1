// Use states of an imputer object (free, shared by n readers, exclusive), held
// for a whole call because Python code run by the call may reach the object.
#pragma once

#include <cstddef>

#include "core/fault.hpp"
#include "core/messages.hpp"
#include "python/errors.hpp"

namespace mervo::py {

struct UseState {
    std::size_t readers = 0;
    bool exclusive = false;
    bool free() const noexcept { return readers == 0 && !exclusive; }
};

/// Shared use for a reading call; refused while a call holds exclusive use.
class SharedUse {
public:
    explicit SharedUse(UseState& state) : state_(state) {
        if (state_.exclusive) throw UserError{PyExc_RuntimeError, messages::already_mutably_borrowed};
        ++state_.readers;
    }
    ~SharedUse() { --state_.readers; }
    SharedUse(const SharedUse&) = delete;
    SharedUse& operator=(const SharedUse&) = delete;

private:
    UseState& state_;
};

/// How a refused exclusive use is reported: `fit` raises the internal fault,
/// assigning a property raises RuntimeError.
enum class OnConflict { Fault, RuntimeError };

/// Exclusive use for a modifying call; refused unless the object is free.
class ExclusiveUse {
public:
    ExclusiveUse(UseState& state, OnConflict on_conflict) : state_(state) {
        if (!state_.free()) {
            if (on_conflict == OnConflict::Fault) fault(messages::already_borrowed);
            throw UserError{PyExc_RuntimeError, messages::already_borrowed};
        }
        state_.exclusive = true;
    }
    ~ExclusiveUse() { state_.exclusive = false; }
    ExclusiveUse(const ExclusiveUse&) = delete;
    ExclusiveUse& operator=(const ExclusiveUse&) = delete;

private:
    UseState& state_;
};

}  // namespace mervo::py
