// After load, per model, dependency, simplified-representation and
// reference-only module: the registrars run in the load order, every
// registered local name resolves to its descriptor, and the module's
// field-name strings stand in declaring order (an inherited field's string
// is its base's). Facts written out by hand from the modules' descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ndtest/modelfixtures.h"
#include "support/modulefacts.h"

using namespace ndtest;

namespace {

// Builds the table afresh for each test that asks for it. A row holds the module's name, its local
// names paired with their descriptors, its field-name strings, and the address of the function
// that hands out those strings. The rows stand in the order in which the tests below give their
// counts, so a module added, removed or moved here needs the same change at the same position in
// both count lists.
std::vector<ModuleFacts> modelFacts() {
    // Strings run type by type, and a name declared by two types stands twice: in ndmoddeps_j03
    // RevNum and Name occur once for ModelDescriptor_J03 and again for Component_J03, and
    // ndmoddeps_l01 has one discr for each of its three unions. An inherited field adds nothing:
    // model is listed once although the replacements by group and by layout carry it too. A
    // dictionary brings a second descriptor for its entry, fetched through getS11nDictEntry, and
    // the strings key and value.
    return {
        {"nd_refonly_state",
         {{"RefOnlyStateRule_L01", getS11nRtti_RefOnlyStateRule_L01()},
          {"RefOnlyStateRuleArray_L01", getS11nRtti_RefOnlyStateRuleArray_L01()},
          {"RefOnlyState_L01", getS11nRtti_RefOnlyState_L01()},
          {"RefOnlyStateSeq_L01", getS11nRtti_RefOnlyStateSeq_L01()},
          {"RefOnlyStateArray_L01", getS11nRtti_RefOnlyStateArray_L01()}},
         {"RefDesignator", "Status", "Rules", "RefOnlyStateName", "RefOnlyStateId", "GenAttrs",
          "AppAttrs", "RefOnlyStatesArray"},
         &s11nFieldNames_nd_refonly_state},
        {"nd_simprep_global_l01",
         {{"SubstituteStruct_L01", getS11nRtti_SubstituteStruct_L01()}},
         {"StateId", "Type", "StateName"},
         &s11nFieldNames_nd_simprep_global_l01},
        {"nd_simprep_j03",
         {{"SimpRepAction_J03", getS11nRtti_SimpRepAction_J03()},
          {"SimpRepRule_J03", getS11nRtti_SimpRepRule_J03()},
          {"Member_J03", getS11nRtti_Member_J03()},
          {"SimpRepRuleArray", getS11nRtti_SimpRepRuleArray()},
          {"MemberDict", getS11nRtti_MemberDict()},
          {"MemberDictEntry", getS11nDictEntry_MemberDict()},
          {"SimpRep_J03", getS11nRtti_SimpRep_J03()}},
         {"Type", "Rep", "Status", "RefDesignator", "Action", "ModelDescriptor", "ModelProps",
          "Component", "key", "value", "Rules", "RefDesig_Comp_Map"},
         &s11nFieldNames_nd_simprep_j03},
        {"nd_simprep_l01",
         {{"SimpRepAction_L01", getS11nRtti_SimpRepAction_L01()},
          {"SimpRepRule_L01", getS11nRtti_SimpRepRule_L01()},
          {"SimpRepRuleArray_L01", getS11nRtti_SimpRepRuleArray_L01()},
          {"SimpRep_L01", getS11nRtti_SimpRep_L01()},
          {"SimpRepSeq_L01", getS11nRtti_SimpRepSeq_L01()},
          {"SimpRepArray_L01", getS11nRtti_SimpRepArray_L01()}},
         {"Type", "Rep", "RefDesignator", "Action", "SubstIdTab", "Substitute", "SetBy", "Attrs",
          "Rules", "SimpRepName", "SimpRepId", "GenAttrs", "AppAttrs", "SimpRepsArray",
          "MasterRepId"},
         &s11nFieldNames_nd_simprep_l01},
        {"ndmoddeps_j03",
         {{"ModelDescriptor_J03", getS11nRtti_ModelDescriptor_J03()},
          {"CompMatrix", getS11nRtti_CompMatrix()},
          {"Component_J03", getS11nRtti_Component_J03()},
          {"Dependency_J03", getS11nRtti_Dependency_J03()},
          {"DependencySet_J03", getS11nRtti_DependencySet_J03()},
          {"ModelDependencies_J03", getS11nRtti_ModelDependencies_J03()}},
         {"Name",
          "LibraryName",
          "Type",
          "SubType",
          "RevNum",
          "E_00",
          "E_01",
          "E_02",
          "E_10",
          "E_11",
          "E_12",
          "E_20",
          "E_21",
          "E_22",
          "E_30",
          "E_31",
          "E_32",
          "Id",
          "Number",
          "RevNum",
          "ReferenceControl",
          "Name",
          "Matrix",
          "Changed",
          "LayerIdx",
          "ToModelDescriptor",
          "ToModelNameAsStored",
          "ToLibraryNameAsStored",
          "DepType",
          "Reason",
          "Flags",
          "CompCount",
          "Component",
          "IndirectMember",
          "Parameters",
          "Dependencies"},
         &s11nFieldNames_ndmoddeps_j03},
        {"ndmoddeps_l01",
         {{"CompInstrAddMatching_L01", getS11nRtti_CompInstrAddMatching_L01()},
          {"CompInstrAddUnplaced_L01", getS11nRtti_CompInstrAddUnplaced_L01()},
          {"CompInstrAddPackaged_L01", getS11nRtti_CompInstrAddPackaged_L01()},
          {"CompInstrAdd_L01", getS11nRtti_CompInstrAdd_L01()},
          {"CompInstrReplWith_L01", getS11nRtti_CompInstrReplWith_L01()},
          {"CompInstrReplByIntchGrp_L01", getS11nRtti_CompInstrReplByIntchGrp_L01()},
          {"CompInstrReplByLayout_L01", getS11nRtti_CompInstrReplByLayout_L01()},
          {"CompInstrReplace_L01", getS11nRtti_CompInstrReplace_L01()},
          {"CompInstrRemove_L01", getS11nRtti_CompInstrRemove_L01()},
          {"CompInstrSuppress_L01", getS11nRtti_CompInstrSuppress_L01()},
          {"CompInstrResume_L01", getS11nRtti_CompInstrResume_L01()},
          {"CompInstruction_L01", getS11nRtti_CompInstruction_L01()},
          {"Dependency_L01", getS11nRtti_Dependency_L01()},
          {"DependencySet_L01", getS11nRtti_DependencySet_L01()},
          {"ModelDependencies_L01", getS11nRtti_ModelDependencies_L01()}},
         {"SourceInterface", "TargetInterface", "discr",     "Unplaced",
          "Packaged",        "Matching",        "model",     "group",
          "layout",          "discr",           "Automatic", "ByFamTab",
          "ByIntchGrp",      "ByLayout",        "discr",     "Add",
          "Replace",         "Remove",          "Suppress",  "Resume",
          "CompInstruction", "Dependencies"},
         &s11nFieldNames_ndmoddeps_l01},
        {"ndmodel_j03",
         {{"Model_J03", getS11nRtti_Model_J03()}, {"ModelSeq_J03", getS11nRtti_ModelSeq_J03()}},
         {"Descriptor", "Verified", "Properties", "Dependencies", "Parameters", "FamTable"},
         &s11nFieldNames_ndmodel_j03},
        {"ndmodel_k01",
         {{"Model_K01", getS11nRtti_Model_K01()}},
         {"DesignatedItems"},
         &s11nFieldNames_ndmodel_k01},
        {"ndmodel_l01",
         {{"BoundingBoxMatrix", getS11nRtti_BoundingBoxMatrix()},
          {"Model_L01", getS11nRtti_Model_L01()},
          {"ModelSeq_L01", getS11nRtti_ModelSeq_L01()}},
         {"B_00", "B_01", "B_02", "B_10", "B_11", "B_12", "Descriptor", "Verified", "Properties",
          "Dependencies", "Parameters", "FamTable", "DesignatedItems", "BoundingBox"},
         &s11nFieldNames_ndmodel_l01},
    };
}

}  // namespace

// The numbers are the lengths of the name lists, typed a second time so that a row lost from the
// table does not pass unnoticed. The 7 of nd_simprep_j03, for instance, is six types plus
// MemberDictEntry, and the 15 of ndmoddeps_l01 is twelve instruction types plus the dependency,
// its set and the record around it.
TEST(ModelModules, EveryRegisteredNameResolvesToItsDescriptor) {
    expectRegistered(modelFacts(), {5, 1, 7, 6, 6, 15, 2, 1, 3});
}

// These numbers count strings, not types. ndmoddeps_j03 has 5 for the descriptor, 12 for the
// matrix, 8 for the component, 10 for the dependency and 1 for the record, which makes 36.
// ndmodel_k01 has just 1, since its model inherits the six earlier fields, while ndmodel_l01 has 6
// for the box and 8 for a model that declares all its fields itself, together 14.
TEST(ModelModules, FieldNameStringsInDeclaringOrder) {
    expectFieldNames(modelFacts(), {8, 3, 12, 15, 36, 22, 6, 1, 14});
}

// Needs no counts: the order of the rows is itself the expectation, so sorting the table
// differently changes what this test demands.
TEST(ModelModules, RegistrarsRunInTheLoadOrder) { expectLoadOrder(modelFacts()); }
