#pragma once
// Object model: everything in one include.
#include "xobject/xany.h"
#include "xobject/xbasestore.h"
#include "xobject/xcollections.h"
#include "xobject/xexception.h"
#include "xobject/xobject.h"
#include "xobject/xregister.h"
#include "xobject/xrtti.h"
#include "xobject/xstring.h"
