/*
 * Small builders make the leaf records, and larger ones nest their results: descriptors,
 * components and parameter sets go into dependencies, and dependencies go into a whole model.
 * Arguments set the few values a test wants to vary, while the rest are fixed literals that
 * expected results can rely on. The builders keep no state, so each call makes new records. The
 * union builders set a discriminator and then the one arm that belongs to it.
 */
#pragma once
// Builders of the model, dependency and simplified-representation records for
// the tests, each answering a counted handle.

#include <initializer_list>
#include <utility>

#include "nd_refonly_state_wire.h"
#include "nd_simprep_global_l01_wire.h"
#include "nd_simprep_j03_wire.h"
#include "nd_simprep_l01_wire.h"
#include "ndmoddeps_j03_wire.h"
#include "ndmoddeps_l01_wire.h"
#include "ndmodel_j03_wire.h"
#include "ndmodel_k01_wire.h"
#include "ndmodel_l01_wire.h"
#include "ndtest/valuefixtures.h"

namespace ndtest {

// An empty list gives a handle to a sequence without elements, which is different from the null
// handle that {} gives; simpRepL01 uses both.
inline xrchandle<xintsequence> ints(std::initializer_list<int> values) {
    xrchandle<xintsequence> s(xintsequence::create());
    for (int v : values)
        s->append(v);
    return s;
}

// Only the name and the last number vary; the three strings between them are the same for each
// descriptor.
inline xrchandle<ND_ModelDescriptor_J03> descriptorJ03(const char* name, int rev = 3) {
    return own<ND_ModelDescriptor_J03>(new ND_ModelDescriptor_J03_i(
        xstring(name), xstring("lib"), xstring("prt"), xstring("std"), rev));
}

// Cell (r, c) holds base + r + c / 10.
inline xrchandle<ND_CompMatrix> compMatrix(double base) {
    double e[12];
    // Fills four rows of three, with i / 3 as the row and i % 3 as the column. For base 7 and i =
    // 7 that is row 2, column 1, so 7 + 2 + 0.1 = 9.1. The divisor 10.0 keeps the fraction, which
    // an integer 10 would cut to 0.
    for (int i = 0; i < 12; ++i)
        e[i] = base + i / 3 + (i % 3) / 10.0;
    return own<ND_CompMatrix>(new ND_CompMatrix_i(e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7],
                                                  e[8], e[9], e[10], e[11]));
}

inline xrchandle<ND_ModelProperties_J03> properties(int dbkey) {
    return own<ND_ModelProperties_J03>(new ND_ModelProperties_J03_i(
        dbkey, own<ND_ReferenceControl_J03>(new ND_ReferenceControl_J03_i(1, 1, 2, 0))));
}

// The second number and the matrix follow from id: component(7, "c7") passes 107 and a matrix
// running from 7.0 to 10.2.
inline xrchandle<ND_Component_J03> component(int id, const char* name) {
    return own<ND_Component_J03>(new ND_Component_J03_i(
        id, id + 100, 2, own<ND_ReferenceControl_J03>(new ND_ReferenceControl_J03_i(0, 0, 1, 3)),
        xstring(name), compMatrix(id), 1, 4));
}

// The set holds a single parameter, whose definition handle is left null.
inline xrchandle<ND_ParamSet_J03> paramSet(const char* text) {
    auto p = own<ND_Parameter_J03>(
        new ND_Parameter_J03_i(valueJ03(simple(4, 0, text), 0), xrchandle<ND_ParameterDef_J03>()));
    return own<ND_ParamSet_J03>(new ND_ParamSet_J03_i(seqOf<ND_ParamArray>({p})));
}

// The target name is passed twice, inside the descriptor and as a string of its own.
inline xrchandle<ND_Dependency_J03> dependencyJ03(const char* to) {
    return own<ND_Dependency_J03>(
        new ND_Dependency_J03_i(descriptorJ03(to), xstring(to), xstring("lib"), 1, xstring("used"),
                                8, 2, component(7, "c7"), ints({4, 5}), paramSet("p")));
}

// Instructions: Add and Replace name their arm's discriminator, the others
// stand alone.
inline xrchandle<ND_CompInstrAdd_L01> addInstr(int discr) {
    auto* a = new ND_CompInstrAdd_L01_i();
    // The discriminator is stored as given. A value outside 0 to 2 matches no branch below and
    // leaves the union without an arm.
    a->_s11n_setDiscr(discr);
    if (discr == 0)
        a->_s11n_setUnplaced(own<ND_CompInstrAddUnplaced_L01>(new ND_CompInstrAddUnplaced_L01_i()));
    if (discr == 1)
        a->_s11n_setPackaged(own<ND_CompInstrAddPackaged_L01>(new ND_CompInstrAddPackaged_L01_i()));
    if (discr == 2)
        a->_s11n_setMatching(own<ND_CompInstrAddMatching_L01>(
            new ND_CompInstrAddMatching_L01_i(xstring("src"), xstring("dst"))));
    return own<ND_CompInstrAdd_L01>(a);
}

inline xrchandle<ND_CompInstrReplace_L01> replaceInstr(int discr) {
    auto* r = new ND_CompInstrReplace_L01_i();
    r->_s11n_setDiscr(discr);
    // Arms 0 and 1 hold the same record type, so only the discriminator, the setter and the text
    // ("auto" or "inst") tell them apart.
    if (discr == 0)
        r->_s11n_setAutomatic(
            own<ND_CompInstrReplWith_L01>(new ND_CompInstrReplWith_L01_i(xstring("auto"))));
    if (discr == 1)
        r->_s11n_setByFamTab(
            own<ND_CompInstrReplWith_L01>(new ND_CompInstrReplWith_L01_i(xstring("inst"))));
    if (discr == 2)
        r->_s11n_setByIntchGrp(own<ND_CompInstrReplByIntchGrp_L01>(
            new ND_CompInstrReplByIntchGrp_L01_i(xstring("m"), xstring("g"))));
    if (discr == 3)
        r->_s11n_setByLayout(own<ND_CompInstrReplByLayout_L01>(
            new ND_CompInstrReplByLayout_L01_i(xstring("m"), xstring("lay"))));
    return own<ND_CompInstrReplace_L01>(r);
}

// discr 0 and 1 carry the given inner union's discriminator.
inline xrchandle<ND_CompInstruction_L01> instruction(int discr, int inner = 0) {
    auto* c = new ND_CompInstruction_L01_i();
    c->_s11n_setDiscr(discr);
    // Only cases 0 and 1 read inner; for example, instruction(1, 3) is a replacement by layout.
    // The other cases ignore it.
    switch (discr) {
        case 0:
            c->_s11n_setAdd(addInstr(inner));
            break;
        case 1:
            c->_s11n_setReplace(replaceInstr(inner));
            break;
        case 2:
            c->_s11n_setRemove(own<ND_CompInstrRemove_L01>(new ND_CompInstrRemove_L01_i()));
            break;
        case 3:
            c->_s11n_setSuppress(own<ND_CompInstrSuppress_L01>(new ND_CompInstrSuppress_L01_i()));
            break;
        case 4:
            c->_s11n_setResume(own<ND_CompInstrResume_L01>(new ND_CompInstrResume_L01_i()));
            break;
        // An unlisted discriminator is kept with no arm set, which gives a test a union of unknown
        // kind.
        default:
            break;
    }
    return own<ND_CompInstruction_L01>(c);
}

// Uses the same fixed values as dependencyJ03 and adds the instruction as the last argument, so a
// change to one builder usually belongs in the other too.
inline xrchandle<ND_Dependency_L01> dependencyL01(const char* to,
                                                  xrchandle<ND_CompInstruction_L01> instr) {
    return own<ND_Dependency_L01>(new ND_Dependency_L01_i(
        descriptorJ03(to), xstring(to), xstring("lib"), 1, xstring("used"), 8, 2,
        component(7, "c7"), ints({4, 5}), paramSet("p"), std::move(instr)));
}

// Without an argument the top instance gets a null handle for its children, not an empty sequence.
inline xrchandle<ND_FamilyTable_J03> famTable(xrchandle<ND_InstanceSeq_J03> children = {}) {
    return own<ND_FamilyTable_J03>(
        new ND_FamilyTable_J03_i(own<ND_Instance_J03>(new ND_Instance_J03_i(
            xstring("top"), xstring("TOP"), 0, 1, 2, {}, {}, {}, std::move(children)))));
}

// No two of the six numbers are equal, so a swapped pair shows up in a comparison.
inline xrchandle<ND_BoundingBoxMatrix> box() {
    return own<ND_BoundingBoxMatrix>(new ND_BoundingBoxMatrix_i(-1, -2, -3, 1, 2, 3.5));
}

// A model with two dependencies (an addition by interfaces and a replacement
// by layout), parameters, a family table, designated items and a box.
inline xrchandle<ND_Model_L01> modelL01(const char* name) {
    // The inner 2 selects the add arm with "src" and "dst", the inner 3 the replace arm with "m"
    // and "lay".
    auto deps = seqOf<ND_DependencySet_L01>(
        {dependencyL01("a", instruction(0, 2)), dependencyL01("b", instruction(1, 3))});
    // The parameter texts differ by place: "d" in this item, "q" on the model and "p" in its
    // dependencies, so a mixed-up set can be recognised.
    auto item = own<ND_DsgntItem_K01>(new ND_DsgntItem_K01_i(
        1, 2, 3, xstring("hole"), xstring("h1"), 4, 5, 6, 7, 1, paramSet("d")));
    return own<ND_Model_L01>(new ND_Model_L01_i(
        descriptorJ03(name), 1, properties(12),
        own<ND_ModelDependencies_L01>(new ND_ModelDependencies_L01_i(deps)), paramSet("q"),
        famTable(),
        own<ND_DesignateData_K01>(new ND_DesignateData_K01_i(seqOf<ND_DsgntItemArray>({item}))),
        box()));
}

inline xrchandle<ND_SimpRep_L01> simpRepL01(const char* name) {
    // The first rule has all its parts filled.
    auto rule = own<ND_SimpRepRule_L01>(new ND_SimpRepRule_L01_i(
        ints({1, 2, 3}), own<ND_SimpRepAction_L01>(new ND_SimpRepAction_L01_i(2, 5)), ints({9}),
        own<ND_SubstituteStruct_L01>(new ND_SubstituteStruct_L01_i(4, 1, xstring("light"))), 1, 6));
    // The second rule is the sparse counterpart: an empty first sequence, null handles for the
    // second sequence and the substitute, and zeros for the numbers. The action record is still
    // present.
    auto bare = own<ND_SimpRepRule_L01>(new ND_SimpRepRule_L01_i(
        ints({}), own<ND_SimpRepAction_L01>(new ND_SimpRepAction_L01_i(0, 0)), {}, {}, 0, 0));
    return own<ND_SimpRep_L01>(
        new ND_SimpRep_L01_i(seqOf<ND_SimpRepRuleArray_L01>({rule, bare}), xstring(name), 3, 1, 2));
}

}  // namespace ndtest
