#pragma once
// What catalogue loading uses of its neighbours.

#include "coretools/dirsearch.h"
#include "coretools/textutil.h"
#include "coretools/wideio.h"
