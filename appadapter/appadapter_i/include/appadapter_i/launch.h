#pragma once
// Raising the launch failure of the CAD system.

#include "mhvxapplaunchexc_i.h"

// Throws a new XApplicationLaunch whose description is `message` (taken as
// it stands) through xthrow; never returns.
[[noreturn]] void throwApplicationLaunch(const char* message);
