// The view, view-manager, style, layer-state, explode-state and figure
// modules on the wire: content writer traces transcribed by hand from the
// modules' descriptions (never from the tables).
#include <gtest/gtest.h>

#include "ndtest/ndtrace.h"
#include "support/displayfixtures.h"

using namespace ndtest;
using Lines = std::vector<std::string>;

// A trace goes one level deep: a nested object appears only as its field name and class, so the
// matrix needs a trace of its own. Its values encode their place, row times ten plus column plus a
// half: L_21 is 21.5, and an exchange of rows and columns would put 12.5 there.
TEST(ViewTrace, NamedViewWritesTheBaseFieldsThenItsMatrixRowByRow) {
    auto view = own<ND_NamedView_L01>(new ND_NamedView_L01_i(4, 1, xstring("front"), viewMatrix()));
    EXPECT_EQ(traceOf(xAsObject(view.get())),
              (Lines{"int Id 4", "int Type 1", "string Name front",
                     "object VMatrix nd_namedview_l01::ViewMatrix"}));
    EXPECT_EQ(traceOf(xAsObject(view->getVMatrix().get())),
              (Lines{"real L_00 0.5", "real L_01 1.5", "real L_02 2.5", "real L_03 3.5",
                     "real L_10 10.5", "real L_11 11.5", "real L_12 12.5", "real L_13 13.5",
                     "real L_20 20.5", "real L_21 21.5", "real L_22 22.5", "real L_23 23.5",
                     "real L_30 30.5", "real L_31 31.5", "real L_32 32.5", "real L_33 33.5"}));
    // The second element is an empty handle. The expected count is still 2, since the count is the
    // length of the sequence and not the number of views present.
    auto set = own<ND_NamedViewSet_L01>(
        new ND_NamedViewSet_L01_i(seqOf<ND_NamedViewList_L01>({view, {}})));
    EXPECT_EQ(traceOf(xAsObject(set.get())),
              (Lines{"sequence NamedViewList nd_namedview_l01::NamedViewList_L01 2"}));
}

// Each case gives only the lines its type adds; the loop puts the three base lines in front. A
// type that wrote its own fields first, or left out an inherited one, would differ from the joined
// list.
TEST(ViewTrace, EveryTypeDerivedFromTheBaseStateWritesItsFieldsFirst) {
    // Shared by all the cases, so each value is built with Id 7, Type 2 and Name "s". baseState
    // takes no type argument and is expected to supply the 2 itself.
    const Lines base = {"int Id 7", "int Type 2", "string Name s"};
    auto list = seqOf<ND_VMBaseTypeList_L01>({baseState(1, "a"), baseState(2, "b")});
    // An empty own list says that the type adds no field to the base state, as with
    // PICombState_L01. The null variants show that an absent member keeps its line: "sequence
    // BaseTypeList null 0" for a sequence, "object VMatrix null" for an object.
    const struct {
        xrchandle<xobject> value;
        Lines own;
    } cases[] = {
        {xrchandle<xobject>(xAsObject(baseState(7, "s").get())), {}},
        {xrchandle<xobject>(xAsObject(new ND_PICombState_L01_i(7, 2, xstring("s")))), {}},
        {xrchandle<xobject>(xAsObject(new ND_VMCombState_L01_i(7, 2, xstring("s"), list))),
         {"sequence BaseTypeList nd_view_mgr_l01::VMBaseTypeList_L01 2"}},
        {xrchandle<xobject>(xAsObject(new ND_VMCombState_L01_i(7, 2, xstring("s"), {}))),
         {"sequence BaseTypeList null 0"}},
        {xrchandle<xobject>(
             xAsObject(new ND_NamedView_L01_i(7, 2, xstring("s"), xrchandle<ND_ViewMatrix>()))),
         {"object VMatrix null"}},
        {xrchandle<xobject>(xAsObject(new ND_LayerStatus_L01_i(7, 2, xstring("s"), 1))),
         {"int DisplayStatus 1"}},
        {xrchandle<xobject>(xAsObject(new ND_LayerStateItem_L01_i(7, 2, xstring("s"), {}))),
         {"sequence LayerStatusList null 0"}},
        {xrchandle<xobject>(
             xAsObject(new ND_ExplStateRule_L01_i(7, 2, xstring("s"), 0, {}, {}, {}))),
         {"int ExpStateType 0", "sequence ExpStateCompArr null 0",
          "sequence ExpStateOlineArr null 0", "object DefOLineGenInfo null"}},
    };
    for (const auto& c : cases) {
        // A copy, so that the lines of one case do not pile up in the next.
        Lines want = base;
        want.insert(want.end(), c.own.begin(), c.own.end());
        EXPECT_EQ(traceOf(c.value.get()), want) << classOf(c.value.get());
    }
    // The representations: the combined one has the base's fields only.
    auto rep = own<ND_VMBaseRep_L01>(new ND_VMBaseRep_L01_i(2, list));
    auto comb = own<ND_VMCombRep_L01>(new ND_VMCombRep_L01_i(2, list));
    // One expected trace serves both representations, which share the same list and ActiveId 2.
    const Lines repTrace = {"int ActiveId 2",
                            "sequence BaseStateList nd_view_mgr_l01::VMBaseTypeList_L01 2"};
    EXPECT_EQ(traceOf(xAsObject(rep.get())), repTrace);
    EXPECT_EQ(traceOf(xAsObject(comb.get())), repTrace);
    // Equal traces cannot tell the two types apart, so their descriptors are compared as well: the
    // combined representation must have one of its own.
    EXPECT_NE(getS11nRtti_VMCombRep_L01(), getS11nRtti_VMBaseRep_L01());
    // Looks at the descriptor instead of a written value: inherited fields have to be among its
    // own attributes. pairFields fills them in the order of the walked descriptors, which is what
    // puts a base's fields ahead when the base is walked first.
    EXPECT_EQ(descriptorFields(getS11nRtti_PICombState_L01()), (Lines{"Id", "Type", "Name"}));
    EXPECT_EQ(descriptorFields(getS11nRtti_ExplStateRule_L01()),
              (Lines{"Id", "Type", "Name", "ExpStateType", "ExpStateCompArr", "ExpStateOlineArr",
                     "DefOLineGenInfo"}));
}

// The same status object is placed in the list twice and counted twice, so the expected length is
// 2. The trace of the item shows neither status in detail; the fields of a layer status are
// checked in the test of the derived types.
TEST(DisplayStateTrace, LayerStates) {
    auto status = own<ND_LayerStatus_L01>(new ND_LayerStatus_L01_i(1, 0, xstring("L1"), 3));
    auto item = own<ND_LayerStateItem_L01>(new ND_LayerStateItem_L01_i(
        5, 1, xstring("state"), seqOf<ND_LayerStatusSeq_L01>({status, status})));
    EXPECT_EQ(traceOf(xAsObject(item.get())),
              (Lines{"int Id 5", "int Type 1", "string Name state",
                     "sequence LayerStatusList nd_layerstate_l01::LayerStatusSeq_L01 2"}));
    // The outer record adds no base fields, only its list, here with one item.
    auto states =
        own<ND_LayerStates_L01>(new ND_LayerStates_L01_i(seqOf<ND_LayerStateItemSeq_L01>({item})));
    EXPECT_EQ(traceOf(xAsObject(states.get())),
              (Lines{"sequence LayerStateList nd_layerstate_l01::LayerStateItemSeq_L01 1"}));
}

// Goes down the explode state one level at a time, since each trace names the nested records
// without opening them: rule, offset line, jog, reference, line style, member, local system and
// vector.
TEST(DisplayStateTrace, ExplodeStateWithMembersLinesAndJogs) {
    auto rule = explRule(9);
    EXPECT_EQ(traceOf(xAsObject(rule.get())),
              (Lines{"int Id 9", "int Type 5", "string Name explode", "int ExpStateType 1",
                     "sequence ExpStateCompArr nd_explstate_l01::ExplStateMembArr 2",
                     "sequence ExpStateOlineArr nd_explstate_l01::ESOlineArr_L01 2",
                     "object DefOLineGenInfo nd_explstate_l01::BaseGenInfo_L01"}));
    // The flag asks the fixture for the jog and point arrays; the line built with false below has
    // null in both places.
    auto line = offLine(1, true);
    EXPECT_EQ(
        traceOf(xAsObject(line.get())),
        (Lines{"int OffLineID 1", "sequence JogPointArr nd_explstate_l01::ESOlineJogArr_L01 2",
               "object OffLineFirstRef nd_explstate_l01::ExplState_OlineSel3d",
               "object OffLineSecondRef nd_explstate_l01::ExplState_OlineSel3d",
               "real OLineStartLength 1.25", "real OLineEndLength 2.5",
               "sequence OLinePointArr nd_explstate_l01::ESOlinePointArr_L01 2",
               "object OLineGenInfo nd_explstate_l01::BaseGenInfo_L01"}));
    auto bare = offLine(2, false);
    const Lines bareTrace = traceOf(xAsObject(bare.get()));
    // Fatal because fixed positions are read next. Null arrays are still written, so the count
    // stays at 8 and the places do not shift: JogPointArr is at 1 and OLinePointArr at 6.
    ASSERT_EQ(bareTrace.size(), 8u);
    EXPECT_EQ(bareTrace[1], "sequence JogPointArr null 0");
    EXPECT_EQ(bareTrace[6], "sequence OLinePointArr null 0");
    // Takes the second jog, whose SegmentIdx of 1 equals its index in the array.
    EXPECT_EQ(traceOf(xAsObject(line->getJogPointArr()->get(1).get())),
              (Lines{"int SegmentIdx 1", "object JogBreakPoint nd_explstate_l01::BaseVector_L01"}));
    // A sequence of plain ints is named xintsequence, with no module in front, unlike the
    // sequences the modules declare.
    EXPECT_EQ(traceOf(xAsObject(line->getOffLineFirstRef().get())),
              (Lines{"sequence MembPath xintsequence 2", "int SelType 4", "int SelId 1"}));
    EXPECT_EQ(traceOf(xAsObject(genInfo(7).get())),
              (Lines{"int OffLine_Font 7", "int OffLine_Color 3", "int OffLine_width 1"}));
    auto m = member(1);
    EXPECT_EQ(traceOf(xAsObject(m.get())),
              (Lines{"sequence MembPath xintsequence 2",
                     "object MembLocalSys nd_explstate_l01::BaseMatrix43_L01", "int MembFlag 1"}));
    EXPECT_EQ(traceOf(xAsObject(m->getMembLocalSys().get())),
              (Lines{"object X_Vect nd_explstate_l01::BaseVector_L01",
                     "object Y_Vect nd_explstate_l01::BaseVector_L01",
                     "object Z_Vect nd_explstate_l01::BaseVector_L01",
                     "object Origin_Coords nd_explstate_l01::BaseVector_L01"}));
    // A negative and a fractional value beside a whole one: reals appear in their short form, 1
    // and not 1.0.
    EXPECT_EQ(traceOf(xAsObject(vec(1, -2, 0.25).get())),
              (Lines{"real X_Point 1", "real Y_Point -2", "real Z_Point 0.25"}));
    auto all = own<ND_ExplStates_L01>(
        new ND_ExplStates_L01_i(seqOf<ND_ExplStateTotalArr>({rule, explRule(10)})));
    EXPECT_EQ(traceOf(xAsObject(all.get())),
              (Lines{"sequence ExplStatesArr nd_explstate_l01::ExplStateTotalArr 2"}));
}

// The substitute's class belongs to nd_simprep_global_l01, so this rule also checks a field whose
// type comes from another module.
TEST(DisplayStateTrace, StyleWithASubstituteInTheShapeOfARepresentation) {
    auto rule = own<ND_StyleRule_L01>(new ND_StyleRule_L01_i(
        ints({1, 2}), own<ND_StyleAction_L01>(new ND_StyleAction_L01_i(3, 4)), ints({8}),
        own<ND_SubstituteStruct_L01>(new ND_SubstituteStruct_L01_i(6, 1, xstring("sub"))), 2, 0));
    EXPECT_EQ(
        traceOf(xAsObject(rule.get())),
        (Lines{"sequence RefDesignator xintsequence 2",
               "object Action nd_style_l01::StyleAction_L01", "sequence SubstIdTab xintsequence 1",
               "object Substitute nd_simprep_global_l01::SubstituteStruct_L01", "int SetBy 2",
               "int Attrs 0"}));
    // Type is StyleAction_L01's own field here, not the one inherited from the base state, so no
    // Id or Name goes with it.
    EXPECT_EQ(traceOf(xAsObject(rule->getAction().get())), (Lines{"int Type 3", "int Rep 4"}));
    // StyleId, GenAttrs and AppAttrs get the different values 2, 0 and 1, so an exchange of two of
    // them would change the trace.
    auto style = own<ND_Style_L01>(
        new ND_Style_L01_i(seqOf<ND_StyleRuleArray_L01>({rule}), xstring("shaded"), 2, 0, 1));
    EXPECT_EQ(traceOf(xAsObject(style.get())),
              (Lines{"sequence Rules nd_style_l01::StyleRuleArray_L01 1", "string StyleName shaded",
                     "int StyleId 2", "int GenAttrs 0", "int AppAttrs 1"}));
    auto all = own<ND_StylesArray_L01>(new ND_StylesArray_L01_i(seqOf<ND_StyleSeq_L01>({style})));
    EXPECT_EQ(traceOf(xAsObject(all.get())),
              (Lines{"sequence StylesArray nd_style_l01::StyleSeq_L01 1"}));
}

// Figure 1 holds figures 2 and 4, and figure 2 holds figure 3. The trace of figure 1 stops at its
// FilmStripHolder, so the strip is followed through the holder and then its sequence.
TEST(FigureTrace, FigureWithATwoLevelFilmStrip) {
    auto inner = figure(3);
    auto outer = figure(1, strip({figure(2, strip({inner})), figure(4)}));
    EXPECT_EQ(traceOf(xAsObject(outer.get())),
              (Lines{"int Id 1", "string Label fig",
                     "object CanvasSize nd_canvas_size_l01::CanvasSize_L01",
                     "object Thumbnail nd_thumbnail_fi_l01::Thumbnail_L01",
                     "object FilmStripHolder nd_figure_l01::FigureList_L01",
                     "object CombState nd_view_mgr_l01::PICombState_L01",
                     "object ProcessSteps nd_process_steps_fi_l01::ProcessSteps_L01"}));
    auto holder = outer->getFilmStripHolder();
    // The count is 2, for figures 2 and 4: figure 3 lies a level further down and is not included.
    EXPECT_EQ(traceOf(xAsObject(holder.get())),
              (Lines{"sequence FigureSeq nd_figure_l01::FigureSeq_L01 2"}));
    // Traced directly, a sequence gives one line for each element, with "-" where a field's name
    // would stand.
    EXPECT_EQ(traceOf(xAsObject(holder->getFigureSeq().get())),
              (Lines{"object - nd_figure_l01::Figure_L01", "object - nd_figure_l01::Figure_L01"}));
    EXPECT_EQ(traceOf(xAsObject(outer->getCanvasSize().get())),
              (Lines{"int Width 640", "int Height 480"}));
    EXPECT_EQ(traceOf(xAsObject(outer->getThumbnail().get())),
              (Lines{"int Width 64", "int Height 48", "string Image iVBORw0KGgo="}));
    EXPECT_EQ(traceOf(xAsObject(outer->getProcessSteps().get())),
              (Lines{"int Step_id 3", "int Step_num 1"}));

    // With all five object members null, each one still gets its line, so a figure's trace has
    // seven lines whether or not they are set.
    auto empty = own<ND_Figure_L01>(new ND_Figure_L01_i(0, xstring(""), {}, {}, {}, {}, {}));
    EXPECT_EQ(traceOf(xAsObject(empty.get())),
              (Lines{"int Id 0", "string Label ", "object CanvasSize null", "object Thumbnail null",
                     "object FilmStripHolder null", "object CombState null",
                     "object ProcessSteps null"}));
    // A holder without a sequence is still a valid value to write, and differs from a figure
    // without a holder: here the line reads "null 0", there the holder itself is null.
    auto none = own<ND_FigureList_L01>(new ND_FigureList_L01_i({}));
    EXPECT_EQ(traceOf(xAsObject(none.get())), (Lines{"sequence FigureSeq null 0"}));
}
