/*
 * Composes a J01 model bottom up: a value goes into a parameter, a descriptor into a dependency or
 * a model, and the model takes its parts as finished handles. Handles are taken by value and moved
 * into the constructor, so a caller that passes a named handle keeps its own reference. The
 * containers between these levels are made by the caller.
 */
#pragma once
// Builders of J01 model records for the tests: small helpers over the model
// classes' constructors, each answering a counted handle.

#include <string>

#include "ndpobject_j01_wire.h"

namespace ndtest {

// The constructor takes lib last, not second: descriptor("a", "b", "c", "d") passes a, c, d and
// then b. All four parameters are plain text, so the compiler won't catch swapped arguments.
inline xrchandle<ND_ModelDescriptor_J01> descriptor(const char* name, const char* lib,
                                                    const char* type, const char* subType) {
    return xrchandle<ND_ModelDescriptor_J01>(
        new ND_ModelDescriptor_J01_i(name, type, subType, xstring(lib)));
}

// A parameter value with its discriminator; only the selected member is set.
inline xrchandle<ND_ParamValue_J01> paramValue(int discr, const char* text = nullptr, int i = 0,
                                               unsigned char b = 0, double d = 0) {
    auto* v = new ND_ParamValue_J01_i();
    v->_s11n_setDiscr(discr);
    // The text argument serves both 0 and 4, so an integer needs paramValue(1, nullptr, 42). A
    // discriminator outside 0 to 4 is still stored, but no member is set for it.
    switch (discr) {
        case 0:
            v->_s11n_setStringValue(xstring(text));
            break;
        case 1:
            v->_s11n_setIntValue(i);
            break;
        case 2:
            v->_s11n_setBoolValue(b);
            break;
        case 3:
            v->_s11n_setDoubleValue(d);
            break;
        case 4:
            v->_s11n_setDateValue(xstring(text));
            break;
        default:
            break;
    }
    return xrchandle<ND_ParamValue_J01>(v);
}

inline xrchandle<ND_Parameter_J01> parameter(const char* name, xrchandle<ND_ParamValue_J01> value,
                                             unsigned char kadrix = 0, unsigned char db = 0,
                                             unsigned char system = 0) {
    return xrchandle<ND_Parameter_J01>(
        new ND_Parameter_J01_i(xstring(name), std::move(value), kadrix, db, system));
}

// The texts "bracket.prt" and "lib1" are fixed, so two dependencies can differ only in the
// arguments given here.
inline xrchandle<ND_Dependency_J01> dependency(xrchandle<ND_ModelDescriptor_J01> to, int depType,
                                               const char* reason, int count, int componentId,
                                               const char* componentName,
                                               xrchandle<ND_ParameterDict> params) {
    return xrchandle<ND_Dependency_J01>(new ND_Dependency_J01_i(
        std::move(to), depType, xstring(reason), count, componentId, xstring(componentName),
        xstring("bracket.prt"), xstring("lib1"), std::move(params)));
}

inline xrchandle<ND_Model_J01> model(xrchandle<ND_ModelDescriptor_J01> d,
                                     xrchandle<ND_ModelParameters_J01> p,
                                     xrchandle<ND_ModelDependencies_J01> deps,
                                     xrchandle<ND_ModelFamilyTable_J01> fam, int revNum) {
    return xrchandle<ND_Model_J01>(
        new ND_Model_J01_i(std::move(d), std::move(p), std::move(deps), std::move(fam), revNum));
}

}  // namespace ndtest
