#pragma once
// Comm-log lines written by the queues, the dispatcher and the state
// machines: one log write of the items followed by the line end.
//
// The items (numbers, a record's text) are turned into text only when the
// log is on, so an idle log costs the two tests of vcLogWrite. A message of
// several lines is several calls: each write decides on its own whether it
// carries the time stamp.

#include "vccomm/vccommlog.h"

#include <utility>

template <class... Items>
inline void vcCommLog(Items&&... items) {
    vcLogWrite(std::forward<Items>(items)..., vcLogEnd);
}
