#pragma once
// Values of any wire type for the tests, built through the type's own wire
// descriptor as the reader would build them, and values dumped through the
// reflection getters, so two values compare as texts.

#include <cipsoap/s11n.h>
#include <xobject/xany.h>
#include <xobject/xobject.h>

#include <initializer_list>
#include <string>
#include <string_view>

namespace wiretest {

// Set: every field, item and entry given a value (two items per collection);
// Null: as create leaves it; Uninit: every field uninitialised.
enum class Mode { Set, Null, Uninit };

// A new value of the described type (nothing attached yet). Remoted
// interfaces have no value form: they give null, as do types nested deeper
// than three levels.
xobject* build(cipS11nRtti* d, Mode mode, int depth = 0);
// A value of the type that reflection descriptor names, held.
xrchandle<xobject> buildOf(xrtti* type, Mode mode, int depth = 0);

std::string dump(const xany& v, int depth = 0);
std::string dumpObject(xobject* obj, int depth = 0);

// Concatenation through append: g++ 12 warns wrongly about "lit" + string at -O3.
std::string cat(std::initializer_list<std::string_view> parts);

}  // namespace wiretest
