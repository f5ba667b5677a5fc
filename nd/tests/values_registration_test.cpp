// After load, per module of the value, unit, restriction, parameter,
// family-table and component modules: the registrars run in the load order,
// every registered local name resolves to its descriptor (the entries with a
// name too, the unnamed entry nowhere), and the module's field-name strings
// stand in declaring order. Facts written out by hand from the modules'
// descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ndtest/valuefixtures.h"
#include "support/modulefacts.h"

using namespace ndtest;

namespace {

// Builds the table of expected facts that three of the tests below hand to the shared expect
// functions, one row per module. A row gives the module name, the registered local names paired
// with the descriptors they must lead to, the module's field names, and the address of its
// field-name strings. Each call builds the table anew, so the getters run inside the test body,
// after load, and the tests share no table. Row order matters: the load-order test takes it as the
// expected order, and both count lists follow it.
std::vector<ModuleFacts> valuesFacts() {
    // Field names form a sequence, not a set, so a name that a module declares twice stands twice:
    // nd_famtable_j03 has Name in third and twelfth place, nd_unit_k01 in ninth and fourteenth.
    // Dropping a repeat or sorting a list would shift the positions after it. A dictionary entry
    // adds key and value even where it has no registered name, as in nd_value_j03.
    return {
        {"comp_info_k01",
         {{"CompInfo_K01", getS11nRtti_CompInfo_K01()}},
         {"ComponentName", "ParentName", "CompNumInParent", "FeatNum", "InternalFeatId"},
         &s11nFieldNames_comp_info_k01},
        {"compath_info_k01",
         {{"ExtractPathElem_K01", getS11nRtti_ExtractPathElem_K01()},
          {"ExtractPath_K01", getS11nRtti_ExtractPath_K01()},
          {"CompPath_K01", getS11nRtti_CompPath_K01()}},
         {"ComponentName", "Type", "InternalFeatId", "Flag", "Shift", "ExtractAsmName",
          "ExtractCompName", "ExtractPath"},
         &s11nFieldNames_compath_info_k01},
        {"nd_application_j03",
         {{"Application_J03", getS11nRtti_Application_J03()}},
         {"Name"},
         &s11nFieldNames_nd_application_j03},
        {"nd_designate_k01",
         {{"DsgntItemArray", getS11nRtti_DsgntItemArray()},
          {"DesignateData_K01", getS11nRtti_DesignateData_K01()},
          {"DsgntItem_K01", getS11nRtti_DsgntItem_K01()}},
         {"DesignatedItems", "Id", "Type", "SubType", "Name", "intName", "OwnerId", "OwnerType",
          "ModelLikeAttr", "FeatureStatus", "FeatureInStockAttr", "Symbols"},
         &s11nFieldNames_nd_designate_k01},
        {"nd_famtable_j03",
         {{"InstanceSeq_J03", getS11nRtti_InstanceSeq_J03()},
          {"ItemSeq_J03", getS11nRtti_ItemSeq_J03()},
          {"ValueDict_J03", getS11nRtti_ValueDict_J03()},
          {"ValueDict_J03Entry", getS11nDictEntry_ValueDict_J03()},
          {"Instance_J03", getS11nRtti_Instance_J03()},
          {"Item_J03", getS11nRtti_Item_J03()},
          {"FamilyTable_J03", getS11nRtti_FamilyTable_J03()}},
         {"key", "value", "Name", "AsStoredName", "IsLocked", "IsExtLocked", "VerifyStatus",
          "CellValues", "CellComments", "Items", "Children", "Name", "Type", "Title", "Attribute",
          "TopParent"},
         &s11nFieldNames_nd_famtable_j03},
        {"nd_mfgenc_j03",
         {{"MfgEnc_J03", getS11nRtti_MfgEnc_J03()}},
         {"MfgModelXML", "MiscData"},
         &s11nFieldNames_nd_mfgenc_j03},
        {"nd_modelprop_j03",
         {{"ReferenceControl_J03", getS11nRtti_ReferenceControl_J03()},
          {"ModelProperties_J03", getS11nRtti_ModelProperties_J03()}},
         {"GeomRestr", "IsGeomRestrRecursive", "Scope", "ViolRestriction", "DbkeySize",
          "ReferenceControl"},
         &s11nFieldNames_nd_modelprop_j03},
        {"nd_parameter_j03",
         {{"ParamArray", getS11nRtti_ParamArray()},
          {"ParamSet_J03", getS11nRtti_ParamSet_J03()},
          {"ParameAccessTbl", getS11nRtti_ParameAccessTbl()},
          {"ParameAccessTblEntry", getS11nDictEntry_ParameAccessTbl()},
          {"ParameterDef_J03", getS11nRtti_ParameterDef_J03()},
          {"Parameter_J03", getS11nRtti_Parameter_J03()}},
         {"Parameters", "key", "value", "KadrixName", "DBName", "ValueType", "Default",
          "Restriction", "AccessTbl", "DefinitOwner", "IsSystemParameter", "Value", "Definition"},
         &s11nFieldNames_nd_parameter_j03},
        {"nd_parameter_k01",
         {{"ParamArray_K01", getS11nRtti_ParamArray_K01()},
          {"ParamSet_K01", getS11nRtti_ParamSet_K01()},
          {"ParameterDef_K01", getS11nRtti_ParameterDef_K01()},
          {"ParamDefArr_K01", getS11nRtti_ParamDefArr_K01()},
          {"Parameter_K01", getS11nRtti_Parameter_K01()},
          {"Relation_K01", getS11nRtti_Relation_K01()},
          {"RelationSet_K01", getS11nRtti_RelationSet_K01()},
          {"ParamTableCell_K01", getS11nRtti_ParamTableCell_K01()},
          {"ParamTableRow_K01", getS11nRtti_ParamTableRow_K01()},
          {"ParamTableRows_K01", getS11nRtti_ParamTableRows_K01()},
          {"ParamTableNamedRow_K01", getS11nRtti_ParamTableNamedRow_K01()},
          {"ParamTableNamedRows_K01", getS11nRtti_ParamTableNamedRows_K01()},
          {"ParamTable_K01", getS11nRtti_ParamTable_K01()},
          {"ParamTableArr_K01", getS11nRtti_ParamTableArr_K01()},
          {"InterpArr_K01", getS11nRtti_InterpArr_K01()},
          {"TableFuncDef_K01", getS11nRtti_TableFuncDef_K01()},
          {"RelFuncDef_K01", getS11nRtti_RelFuncDef_K01()},
          {"FuncDef_K01", getS11nRtti_FuncDef_K01()},
          {"ParamFuncDef_K01", getS11nRtti_ParamFuncDef_K01()},
          {"ParamDefSet_K01", getS11nRtti_ParamDefSet_K01()},
          {"UnitDefArr_K01", getS11nRtti_UnitDefArr_K01()},
          {"RelParSet_K01", getS11nRtti_RelParSet_K01()}},
         {"Parameters",    "KadrixName",   "DBName",
          "ValueType",     "Default",      "Restriction",
          "AccessTbl",     "DefinitOwner", "IsSystemParameter",
          "QuantType",     "Description",  "Value",
          "Definition",    "Expression",   "Value",
          "Restriction",   "Name",         "Row",
          "Name",          "Head",         "Rows",
          "Relations",     "Head",         "Rows",
          "Interpolation", "Locals",       "Locals",
          "Relations",     "discr",        "TableFuncDef",
          "RelFuncDef",    "Arguments",    "Function",
          "Definition",    "Parameters",   "Tables",
          "Name",          "Units",        "Parameters",
          "Relations"},
         &s11nFieldNames_nd_parameter_k01},
        {"nd_sysparam_j03",
         {{"SystemParameters_J03", getS11nRtti_SystemParameters_J03()}},
         {"Parameters"},
         &s11nFieldNames_nd_sysparam_j03},
        {"nd_unit_k01",
         {{"QuantType_K01", getS11nRtti_QuantType_K01()},
          {"UnitDef_K01", getS11nRtti_UnitDef_K01()}},
         {"Length", "Time", "Mass", "Temperature", "Current", "Luminosity", "Angle", "Divider",
          "Name", "Type", "System", "Scale", "Offset", "Name", "Expression"},
         &s11nFieldNames_nd_unit_k01},
        {"nd_value_j03",
         {{"SimpleValue_J03", getS11nRtti_SimpleValue_J03()},
          {"Value_J03", getS11nRtti_Value_J03()},
          {"SimpleValueDict_J03", getS11nRtti_SimpleValueDict_J03()}},
         {"discr", "Bool", "Integer", "Real", "String", "TimeString", "Value", "DoubleEpsilon",
          "key", "value"},
         &s11nFieldNames_nd_value_j03},
        {"nd_value_k01",
         {{"Value_K01", getS11nRtti_Value_K01()}},
         {"unit"},
         &s11nFieldNames_nd_value_k01},
        {"nd_value_restr_j03",
         {{"RangeRestriction", getS11nRtti_RangeRestriction()},
          {"EnumRestriction_J03", getS11nRtti_EnumRestriction_J03()},
          {"ValueRestriction_J03", getS11nRtti_ValueRestriction_J03()}},
         {"Min", "Max", "discr", "Range", "Enum"},
         &s11nFieldNames_nd_value_restr_j03},
        {"nd_value_restr_k01",
         {{"RangeRestriction_K01", getS11nRtti_RangeRestriction_K01()},
          {"EnumRestriction_K01", getS11nRtti_EnumRestriction_K01()},
          {"NameList_K01", getS11nRtti_NameList_K01()},
          {"ValueRestriction_K01", getS11nRtti_ValueRestriction_K01()}},
         {"Min", "Max", "InclMin", "InclMax", "discr", "Range", "Enum", "Table"},
         &s11nFieldNames_nd_value_restr_k01},
    };
}

}  // namespace

// Goes from local name to descriptor. The named entries of ValueDict_J03 and ParameAccessTbl count
// as registered names just like the types; the entry of SimpleValueDict_J03 has no line in the
// table and gets its own test below.
TEST(ValueModules, EveryRegisteredNameResolvesToItsDescriptor) {
    // One count per table row, in row order. The fifth, 7, is nd_famtable_j03: six types and one
    // named dictionary entry. The ninth, 22, is nd_parameter_k01. A name added to a row needs its
    // count raised here, and a new module needs a number at the same position as its row.
    expectRegistered(valuesFacts(), {1, 3, 1, 3, 7, 1, 2, 6, 22, 1, 2, 3, 1, 3, 4});
}

// Covers an absence that the table cannot express: the entry descriptor exists and its getter
// returns it, yet a lookup by local name must not find it. That is why nd_value_j03 counts only
// three registered names.
TEST(ValueModules, TheUnnamedEntryIsReachedOnlyThroughItsDictionary) {
    cipS11nRttiDictEntry* entry = getS11nDictEntry_SimpleValueDict_J03();
    // Ends the test on null, because the next check calls through the pointer.
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->getWireName(), "");
    // Three local names under which the entry could have been registered by mistake: the
    // dictionary's name with Entry added, Entry alone, and nothing between the module and the _i
    // suffix. A hit on one does not stop the loop, and the message shows which name was found.
    for (const char* local : {"com.zerith.sorwel.impl.nd.nd_value_j03.SimpleValueDict_J03Entry_i",
                              "com.zerith.sorwel.impl.nd.nd_value_j03.Entry_i",
                              "com.zerith.sorwel.impl.nd.nd_value_j03._i"})
        EXPECT_EQ(cipS11nRttiFindType(kNdUri, local), nullptr) << local;
}

TEST(ValueModules, FieldNameStringsInDeclaringOrder) {
    // Lengths of the field-name lists, again in row order. The 10 of nd_value_j03 is discr and
    // five union members, then Value and DoubleEpsilon, then key and value. The 40 of
    // nd_parameter_k01 includes repeats, such as Parameters three times.
    expectFieldNames(valuesFacts(), {5, 8, 1, 12, 16, 2, 6, 13, 40, 1, 15, 10, 1, 5, 8});
}

// A new module's row must go where its registrar runs, not simply at the end. The present rows
// stand in byte order of the module names, where comp_info_k01 precedes compath_info_k01 because
// an underscore sorts before a small letter.
TEST(ValueModules, RegistrarsRunInTheLoadOrder) { expectLoadOrder(valuesFacts()); }
