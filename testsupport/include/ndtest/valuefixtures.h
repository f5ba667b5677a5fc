/*
 * Builds test records from the inside out, each helper returning a handle that can be an argument
 * of the next. A simple value goes into valueJ03 or valueK01, the latter also taking a unit that
 * may carry a quantity, and a name list can serve as the table of a K01 restriction. Handle
 * parameters are taken by value and moved into the new record, so a caller can pass a temporary or
 * keep its own copy. The helpers hold no state between calls.
 */
#pragma once
// Builders of the value, unit, restriction, parameter and family-table
// records for the tests: small helpers over the model classes' constructors,
// each answering a counted handle.

#include <initializer_list>
#include <utility>

#include "comp_info_k01_wire.h"
#include "compath_info_k01_wire.h"
#include "nd_application_j03_wire.h"
#include "nd_designate_k01_wire.h"
#include "nd_famtable_j03_wire.h"
#include "nd_mfgenc_j03_wire.h"
#include "nd_modelprop_j03_wire.h"
#include "nd_parameter_j03_wire.h"
#include "nd_parameter_k01_wire.h"
#include "nd_sysparam_j03_wire.h"
#include "nd_unit_k01_wire.h"
#include "nd_value_j03_wire.h"
#include "nd_value_k01_wire.h"
#include "nd_value_restr_j03_wire.h"
#include "nd_value_restr_k01_wire.h"

namespace ndtest {

// The callers name T as the model class while passing a pointer to its _i class, so the handle
// they return has the model type.
template <class T>
xrchandle<T> own(T* p) {
    return xrchandle<T>(p);
}

// A simple value selecting one member by its discriminator (1 Bool,
// 2 Integer, 3 Real, 4 String, 5 TimeString); any other discriminator sets
// no member.
inline xrchandle<ND_SimpleValue_J03> simple(int discr, double number = 0,
                                            const char* text = nullptr) {
    auto* v = new ND_SimpleValue_J03_i();
    // Set before the switch, so an unlisted discriminator is still stored, with no member beside
    // it.
    v->_s11n_setDiscr(discr);
    switch (discr) {
        case 1:
            v->_s11n_setBool(number != 0);
            break;
        case 2:
            // The cast drops the fraction: simple(2, 3.7) stores 3. The number must fit an int.
            v->_s11n_setInteger(static_cast<int>(number));
            break;
        case 3:
            v->_s11n_setReal(number);
            break;
        case 4:
            v->_s11n_setString(xstring(text));
            break;
        case 5:
            v->_s11n_setTimeString(xstring(text));
            break;
        default:
            break;
    }
    return own<ND_SimpleValue_J03>(v);
}

inline xrchandle<ND_Value_J03> valueJ03(xrchandle<ND_SimpleValue_J03> v, double eps) {
    return own<ND_Value_J03>(new ND_Value_J03_i(std::move(v), eps));
}

// The constructor takes time before mass, so quantity(1, 2, 3, name) passes 1, 3, 2.
inline xrchandle<ND_QuantType_K01> quantity(int length, int mass, int time, const char* name) {
    return own<ND_QuantType_K01>(
        new ND_QuantType_K01_i(length, time, mass, 0, 0, 0, 0, 1, xstring(name)));
}

inline xrchandle<ND_UnitDef_K01> unitDef(const char* name, double scale,
                                         xrchandle<ND_QuantType_K01> q = {}) {
    return own<ND_UnitDef_K01>(
        new ND_UnitDef_K01_i(std::move(q), 2, scale, 0, xstring(name), xstring("")));
}

inline xrchandle<ND_Value_K01> valueK01(xrchandle<ND_SimpleValue_J03> v, double eps,
                                        xrchandle<ND_UnitDef_K01> unit) {
    return own<ND_Value_K01>(new ND_Value_K01_i(std::move(v), eps, std::move(unit)));
}

// Seq must be named by the caller, while Elem is deduced from the braces, so the elements must
// share one type. Empty braces give nothing to deduce from, so Elem must then be named too.
template <class Seq, class Elem>
xrchandle<Seq> seqOf(std::initializer_list<Elem> elems) {
    xrchandle<Seq> s(Seq::create());
    for (const auto& e : elems)
        s->append(e);
    return s;
}

inline xrchandle<ND_NameList_K01> names(std::initializer_list<const char*> texts) {
    xrchandle<ND_NameList_K01> s(ND_NameList_K01::create());
    for (const char* t : texts)
        s->append(xstring(t));
    return s;
}

// A restriction union with only its discriminator and the given member set.
inline xrchandle<ND_ValueRestriction_J03> restrictionJ03(int discr,
                                                         xrchandle<ND_RangeRestriction> range = {},
                                                         xrchandle<ND_EnumRestriction_J03> e = {}) {
    auto* r = new ND_ValueRestriction_J03_i();
    r->_s11n_setDiscr(discr);
    // Members follow the handles given, not discr, so the two can disagree. An empty handle means
    // its setter is not called.
    if (range)
        r->_s11n_setRange(std::move(range));
    if (e)
        r->_s11n_setEnum(std::move(e));
    return own<ND_ValueRestriction_J03>(r);
}

// To give only a table, pass {} for the two handles before it.
inline xrchandle<ND_ValueRestriction_K01> restrictionK01(
    int discr, xrchandle<ND_RangeRestriction_K01> range = {},
    xrchandle<ND_EnumRestriction_K01> e = {}, xrchandle<ND_NameList_K01> table = {}) {
    auto* r = new ND_ValueRestriction_K01_i();
    r->_s11n_setDiscr(discr);
    if (range)
        r->_s11n_setRange(std::move(range));
    if (e)
        r->_s11n_setEnum(std::move(e));
    if (table)
        r->_s11n_setTable(std::move(table));
    return own<ND_ValueRestriction_K01>(r);
}

inline xrchandle<ND_ParameAccessTbl> accessTable(
    std::initializer_list<std::pair<const char*, int>> entries) {
    xrchandle<ND_ParameAccessTbl> t(ND_ParameAccessTbl::create());
    // Pairs are set in list order, and a repeated key reaches set again.
    for (const auto& e : entries)
        t->set(e.first, e.second);
    return t;
}

}  // namespace ndtest
