// After load: per view, view-manager, style, layer-state, explode-state and
// figure module the registered names and field-name strings (an inherited
// field's string is its base's, even of a module registered later); then
// the whole load table: every module in its place after the RPC modules,
// and the totals of field-name strings and registered names. Facts written
// out by hand from the modules' descriptions.
#include <gtest/gtest.h>

#include <rpcinterfaces/proxy.h>

#include <string>
#include <vector>

#include "ndtest/loadtable.h"
#include "ndtest/ndtrace.h"
#include "support/displayfixtures.h"
#include "support/modulefacts.h"

using namespace ndtest;

namespace {

// Nine modules in load-table order, each with its registered types, its field-name strings and the
// function that serves those strings. A type lists only the strings it declares itself:
// NamedView_L01 adds VMatrix, while its Id, Type and Name stand once, under nd_view_mgr_l01.
// Strings are not merged within a module either, so MembPath appears twice in nd_explstate_l01,
// once for ExplState_OlineSel3d and once for ExplState_Member_L01.
std::vector<ModuleFacts> displayFacts() {
    // Keep the rows in this order: the two tests below give their expected counts as plain lists
    // that correspond to it by position.
    return {
        {"nd_canvas_size_l01",
         {{"CanvasSize_L01", getS11nRtti_CanvasSize_L01()}},
         {"Width", "Height"},
         &s11nFieldNames_nd_canvas_size_l01},
        {"nd_explstate_l01",
         {{"BaseVector_L01", getS11nRtti_BaseVector_L01()},
          {"BaseMatrix43_L01", getS11nRtti_BaseMatrix43_L01()},
          {"BaseGenInfo_L01", getS11nRtti_BaseGenInfo_L01()},
          {"ExplStateJog_L01", getS11nRtti_ExplStateJog_L01()},
          {"ESOlineJogArr_L01", getS11nRtti_ESOlineJogArr_L01()},
          {"ESOlinePointArr_L01", getS11nRtti_ESOlinePointArr_L01()},
          {"ExplState_OlineSel3d", getS11nRtti_ExplState_OlineSel3d()},
          {"ExplState_OffLine_L01", getS11nRtti_ExplState_OffLine_L01()},
          {"ESOlineArr_L01", getS11nRtti_ESOlineArr_L01()},
          {"ExplState_Member_L01", getS11nRtti_ExplState_Member_L01()},
          {"ExplStateMembArr", getS11nRtti_ExplStateMembArr()},
          {"ExplStateRule_L01", getS11nRtti_ExplStateRule_L01()},
          {"ExplStateTotalArr", getS11nRtti_ExplStateTotalArr()},
          {"ExplStates_L01", getS11nRtti_ExplStates_L01()}},
         {"X_Point",          "Y_Point",          "Z_Point",
          "X_Vect",           "Y_Vect",           "Z_Vect",
          "Origin_Coords",    "OffLine_Font",     "OffLine_Color",
          "OffLine_width",    "SegmentIdx",       "JogBreakPoint",
          "MembPath",         "SelType",          "SelId",
          "OffLineID",        "JogPointArr",      "OffLineFirstRef",
          "OffLineSecondRef", "OLineStartLength", "OLineEndLength",
          "OLinePointArr",    "OLineGenInfo",     "MembPath",
          "MembLocalSys",     "MembFlag",         "ExpStateType",
          "ExpStateCompArr",  "ExpStateOlineArr", "DefOLineGenInfo",
          "ExplStatesArr"},
         &s11nFieldNames_nd_explstate_l01},
        {"nd_figure_l01",
         {{"Figure_L01", getS11nRtti_Figure_L01()},
          {"FigureSeq_L01", getS11nRtti_FigureSeq_L01()},
          {"FigureList_L01", getS11nRtti_FigureList_L01()}},
         {"Id", "Label", "CanvasSize", "Thumbnail", "FilmStripHolder", "CombState", "ProcessSteps",
          "FigureSeq"},
         &s11nFieldNames_nd_figure_l01},
        {"nd_layerstate_l01",
         {{"LayerStatus_L01", getS11nRtti_LayerStatus_L01()},
          {"LayerStatusSeq_L01", getS11nRtti_LayerStatusSeq_L01()},
          {"LayerStateItem_L01", getS11nRtti_LayerStateItem_L01()},
          {"LayerStateItemSeq_L01", getS11nRtti_LayerStateItemSeq_L01()},
          {"LayerStates_L01", getS11nRtti_LayerStates_L01()}},
         {"DisplayStatus", "LayerStatusList", "LayerStateList"},
         &s11nFieldNames_nd_layerstate_l01},
        {"nd_namedview_l01",
         {{"ViewMatrix", getS11nRtti_ViewMatrix()},
          {"NamedView_L01", getS11nRtti_NamedView_L01()},
          {"NamedViewList_L01", getS11nRtti_NamedViewList_L01()},
          {"NamedViewSet_L01", getS11nRtti_NamedViewSet_L01()}},
         {"L_00", "L_01", "L_02", "L_03", "L_10", "L_11", "L_12", "L_13", "L_20", "L_21", "L_22",
          "L_23", "L_30", "L_31", "L_32", "L_33", "VMatrix", "NamedViewList"},
         &s11nFieldNames_nd_namedview_l01},
        {"nd_process_steps_fi_l01",
         {{"ProcessSteps_L01", getS11nRtti_ProcessSteps_L01()}},
         {"Step_id", "Step_num"},
         &s11nFieldNames_nd_process_steps_fi_l01},
        {"nd_style_l01",
         {{"StyleAction_L01", getS11nRtti_StyleAction_L01()},
          {"StyleRule_L01", getS11nRtti_StyleRule_L01()},
          {"StyleRuleArray_L01", getS11nRtti_StyleRuleArray_L01()},
          {"Style_L01", getS11nRtti_Style_L01()},
          {"StyleSeq_L01", getS11nRtti_StyleSeq_L01()},
          {"StylesArray_L01", getS11nRtti_StylesArray_L01()}},
         {"Type", "Rep", "RefDesignator", "Action", "SubstIdTab", "Substitute", "SetBy", "Attrs",
          "Rules", "StyleName", "StyleId", "GenAttrs", "AppAttrs", "StylesArray"},
         &s11nFieldNames_nd_style_l01},
        {"nd_thumbnail_fi_l01",
         {{"Thumbnail_L01", getS11nRtti_Thumbnail_L01()}},
         {"Width", "Height", "Image"},
         &s11nFieldNames_nd_thumbnail_fi_l01},
        {"nd_view_mgr_l01",
         {{"VMBaseType_L01", getS11nRtti_VMBaseType_L01()},
          {"VMBaseTypeList_L01", getS11nRtti_VMBaseTypeList_L01()},
          {"VMBaseRep_L01", getS11nRtti_VMBaseRep_L01()},
          {"VMCombState_L01", getS11nRtti_VMCombState_L01()},
          {"VMCombRep_L01", getS11nRtti_VMCombRep_L01()},
          {"PICombState_L01", getS11nRtti_PICombState_L01()}},
         {"Id", "Type", "Name", "ActiveId", "BaseStateList", "BaseTypeList"},
         &s11nFieldNames_nd_view_mgr_l01},
    };
}

}  // namespace

// The counts are a second statement of the table above: 14 in the second place is the number of
// types listed for nd_explstate_l01. A type added to a module needs its row and its count changed
// together.
TEST(DisplayModules, EveryRegisteredNameResolvesToItsDescriptor) {
    expectRegistered(displayFacts(), {1, 14, 3, 5, 4, 1, 6, 1, 6});
}

// Order matters because the strings are reached by index, as base[i] is in the next test. The 31
// includes both MembPath entries, and the 18 is sixteen matrix elements plus VMatrix and
// NamedViewList.
TEST(DisplayModules, FieldNameStringsInDeclaringOrder) {
    expectFieldNames(displayFacts(), {2, 31, 8, 3, 18, 2, 14, 3, 6});
}

// Addresses are compared rather than text, because a module with its own copy of "Id" would write
// the same characters and pass a comparison by text. The three values come from modules that stand
// before nd_view_mgr_l01 in the load table, so each derived type is registered ahead of its base's
// module.
TEST(DisplayModules, InheritedFieldsAreWrittenUnderTheViewManagersStrings) {
    // The same string objects, although the view manager registers later.
    const xstring* base = s11nFieldNames_nd_view_mgr_l01(nullptr);
    // Notes the address of the name passed with an int or string field, then hands the call on to
    // RecordingWriter. These two kinds are enough, since Id and Type are ints and Name is a
    // string.
    class Names : public RecordingWriter {
    public:
        // Borrowed addresses in the order of the calls; they are only compared, so the writer owns
        // none of the strings.
        std::vector<const xstring*> seen;
        void setInt(const xstring& name, int v) override {
            seen.push_back(&name);
            RecordingWriter::setInt(name, v);
        }
        void setString(const xstring& name, const xstring& v) override {
            seen.push_back(&name);
            RecordingWriter::setString(name, v);
        }
    };
    for (xrchandle<xobject> v :
         {xrchandle<xobject>(xAsObject(new ND_LayerStatus_L01_i(1, 2, xstring("n"), 0))),
          xrchandle<xobject>(xAsObject(new ND_NamedView_L01_i(1, 2, xstring("n"), {}))),
          xrchandle<xobject>(
              xAsObject(new ND_ExplStateRule_L01_i(1, 2, xstring("n"), 0, {}, {}, {})))}) {
        // A new writer for each value, so that seen[0] is this value's Id and not one left from
        // the value before.
        Names w;
        // The handle is typed only as xobject, so the descriptor is found through the rtti the
        // value itself gives.
        cipS11nRttiFindByRtti(v->giveRtti())->writeContent(v.get(), w);
        // Ends the test before seen is indexed past its end. The bound is a minimum: NamedView_L01
        // gives exactly three names, as VMatrix is an object, while LayerStatus_L01 gives a fourth
        // for DisplayStatus.
        ASSERT_GE(w.seen.size(), 3u);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(w.seen[static_cast<std::size_t>(i)], &base[i]) << classOf(v.get()) << i;
    }
}

// ndRegistryView cuts the registry into the spans recorded while each registrar ran, so a type
// registered from another module's registrar would be counted in the wrong row and show up here.
TEST(DisplayModules, EveryModuleInItsPlaceAfterTheRpcModulesWithTheTotals) {
    const auto views = ndRegistryView();
    // Must be fatal: the loop indexes kLoadTable by the position in views, and a longer views
    // would read past the table.
    ASSERT_EQ(views.size(), sizeof kLoadTable / sizeof kLoadTable[0]);
    int strings = 0, names = 0;
    for (std::size_t i = 0; i < views.size(); ++i) {
        EXPECT_EQ(views[i].module, kLoadTable[i].module) << i;
        EXPECT_EQ(static_cast<int>(views[i].fieldNames.size()), kLoadTable[i].strings)
            << kLoadTable[i].module;
        EXPECT_EQ(static_cast<int>(views[i].registered.size()), kLoadTable[i].names)
            << kLoadTable[i].module;
        // Summed from the views, not from kLoadTable, so the totals are checked against what was
        // really loaded.
        strings += static_cast<int>(views[i].fieldNames.size());
        names += static_cast<int>(views[i].registered.size());
    }
    EXPECT_EQ(strings, kTotalStrings);
    EXPECT_EQ(names, kTotalNames);

    // In the registry every name of the RPC modules comes before the first
    // one the neutral-data modules registered, the own classes' first type.
    ASSERT_FALSE(views[0].registered.empty());
    // Row 0 is the module nd3pobject_j01, yet the package in its first wire name reads
    // ndpobject_j01; the two differ on purpose of this check, which takes the name as registered.
    EXPECT_EQ(views[0].registered[0], "com.zerith.sorwel.impl.nd.ndpobject_j01.CompMatrix3p_J01_i");
    const auto types = cipS11nRttiRegisteredTypes();
    // The starting values mean "not found": 0 for the last RPC entry, and one past the end for the
    // first neutral-data entry.
    std::size_t lastRpc = 0, firstNd = types.size();
    for (std::size_t i = 0; i < types.size(); ++i) {
        // Overwritten at each match, so the loop leaves the index of the last RPC name.
        if (types[i].first == kCadrpcUri)
            lastRpc = i;
        if (types[i].first == kNdUri && types[i].second == views[0].registered[0])
            firstNd = i;
    }
    // Without this, a registry with no RPC names would leave lastRpc at 0 and could still satisfy
    // the comparison below.
    EXPECT_GT(lastRpc, 0u);
    EXPECT_LT(lastRpc, firstNd);
}
