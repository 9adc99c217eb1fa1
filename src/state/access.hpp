// The door through which a state file reads and restores the private fields of
// a class: the class befriends Access<itself>, and its state file defines it.
#pragma once

namespace mervo::state {

template <class T>
struct Access;

}  // namespace mervo::state
