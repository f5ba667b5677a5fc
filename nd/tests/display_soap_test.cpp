// The view, display-state and figure records through the real SOAP writer
// and reader: every text passes xmllint, what is read back equals what was
// written field by field, recursive film strips stop at the depth limit (a
// figure that contains itself included), and bad texts fail as
// serialisation failures.
#include <gtest/gtest.h>

#include <cipsoap/soap.h>

#include "ndtest/ndtrace.h"
#include "support/displayfixtures.h"
#include "support/ndsoap.h"

using namespace ndtest;

namespace {

class DisplaySoap : public NdSoapTest {};

// A figure whose film strip nests `levels` figures deep.
xrchandle<ND_Figure_L01> chain(int levels) {
    xrchandle<ND_Figure_L01> f = figure(levels);
    for (int i = levels - 1; i > 0; --i)
        f = figure(i, strip({f}));
    return f;
}

}  // namespace

TEST_F(DisplaySoap, ViewsAndTheViewManagersRecords) {
    auto list = seqOf<ND_NamedViewList_L01>(
        {own<ND_NamedView_L01>(new ND_NamedView_L01_i(1, 0, xstring("top"), viewMatrix())),
         own<ND_NamedView_L01>(new ND_NamedView_L01_i(2, 1, xstring("iso <3D>"), {}))});
    auto set = own<ND_NamedViewSet_L01>(new ND_NamedViewSet_L01_i(list));
    const std::string text = write(xAsObject(set.get()));
    EXPECT_NE(text.find("<L_23 xsi:type=\"xsd:double\">23.5</L_23>"), std::string::npos);
    EXPECT_EQ(text.find("arrayType"), std::string::npos);
    roundTrip(xAsObject(set.get()));

    auto states = seqOf<ND_VMBaseTypeList_L01>({baseState(1, "a"), baseState(2, "b"), {}});
    for (xrchandle<xobject> v :
         {xrchandle<xobject>(xAsObject(new ND_VMCombRep_L01_i(2, states))),
          xrchandle<xobject>(xAsObject(new ND_VMBaseRep_L01_i(1, states))),
          xrchandle<xobject>(xAsObject(new ND_VMCombState_L01_i(3, 4, xstring("c"), states))),
          xrchandle<xobject>(xAsObject(new ND_PICombState_L01_i(3, 4, xstring("p"))))}) {
        const xany back = writeRead(v.get());
        EXPECT_EQ(classOf(back.toObject()), classOf(v.get()));
        roundTrip(v.get());
    }
}

TEST_F(DisplaySoap, DisplayStatesNestedAsDeepAsTheTypesAllow) {
    auto expl = own<ND_ExplStates_L01>(
        new ND_ExplStates_L01_i(seqOf<ND_ExplStateTotalArr>({explRule(1), explRule(2), {}})));
    const std::string dump = roundTrip(xAsObject(expl.get()));
    EXPECT_NE(dump.find("OffLine_width=1"), std::string::npos) << dump;

    auto status = own<ND_LayerStatus_L01>(new ND_LayerStatus_L01_i(1, 0, xstring("L1"), 3));
    auto layers = own<ND_LayerStates_L01>(new ND_LayerStates_L01_i(
        seqOf<ND_LayerStateItemSeq_L01>({own<ND_LayerStateItem_L01>(new ND_LayerStateItem_L01_i(
            5, 1, xstring("s"), seqOf<ND_LayerStatusSeq_L01>({status, status})))})));
    roundTrip(xAsObject(layers.get()));

    auto rule = own<ND_StyleRule_L01>(new ND_StyleRule_L01_i(
        ints({1, 2}), own<ND_StyleAction_L01>(new ND_StyleAction_L01_i(3, 4)), {},
        own<ND_SubstituteStruct_L01>(new ND_SubstituteStruct_L01_i(6, 1, xstring("sub"))), 2, 0));
    auto styles = own<ND_StylesArray_L01>(
        new ND_StylesArray_L01_i(seqOf<ND_StyleSeq_L01>({own<ND_Style_L01>(new ND_Style_L01_i(
            seqOf<ND_StyleRuleArray_L01>({rule}), xstring("shaded"), 2, 0, 1))})));
    roundTrip(xAsObject(styles.get()));
}

TEST_F(DisplaySoap, FigureListsWithNestedFilmStrips) {
    auto list = strip({figure(1, strip({figure(2, strip({figure(3)})), figure(4)})), figure(5)});
    const std::string dump = roundTrip(xAsObject(list.get()));
    // The inner figures inside the outer ones, in index order.
    const auto at = [&](const char* id) { return dump.find(std::string("Id=") + id + " "); };
    EXPECT_LT(at("1"), at("2"));
    EXPECT_LT(at("2"), at("3"));
    EXPECT_LT(at("3"), at("4"));
    EXPECT_LT(at("4"), at("5"));
    roundTrip(xAsObject(chain(30).get()));
}

TEST_F(DisplaySoap, RecursiveFilmStripsStopAtTheDepthLimit) {
    // A figure that contains itself: refused on write, no stack overflow.
    auto self = figure(1);
    auto seq = seqOf<ND_FigureSeq_L01>({self});
    auto* raw = new ND_Figure_L01_i(1, xstring("loop"), {}, {},
                                    own<ND_FigureList_L01>(new ND_FigureList_L01_i(seq)), {}, {});
    xrchandle<ND_Figure_L01> loop(raw);
    seq->set(0, loop);
    EXPECT_EQ(raisedBy([&] { ser->writeObject(xany(xAsObject(loop.get()))); }).type,
              "cipXSerialization");
    seq->set(0, {});  // the cycle broken, the figures can go

    // Deeper than the limit: refused on write; written with a wider limit,
    // refused by a reader with the default one.
    auto deep = chain(60);  // three elements a level: past 128, within xmllint's 256
    EXPECT_EQ(raisedBy([&] { ser->writeObject(xany(xAsObject(deep.get()))); }).type,
              "cipXSerialization");
    const std::string text = writeWithDepth(xAsObject(deep.get()), 500);
    EXPECT_EQ(raisedBy([&] { ser->readObject(text); }).type, "cipXSerialization");
}

TEST_F(DisplaySoap, BadTextsFailAsSerialisationFailures) {
    const std::string view = kNd + "nd_namedview_l01.";
    const std::string expl = kNd + "nd_explstate_l01.";
    const std::string fig = kNd + "nd_figure_l01.";
    expectRefused({
        {"matrix element", "<value xsi:type=\"" + view + "ViewMatrix_i\"><L_12>x</L_12></value>"},
        {"inherited id", "<value xsi:type=\"" + view + "NamedView_L01_i\"><Id>1e</Id></value>"},
        {"display status",
         "<value xsi:type=\"" + kNd +
             "nd_layerstate_l01.LayerStatus_L01_i\"><DisplayStatus>on</DisplayStatus></value>"},
        {"start length",
         "<value xsi:type=\"" + expl +
             "ExplState_OffLine_L01_i\"><OLineStartLength>--1</OLineStartLength></value>"},
        {"canvas width", "<value xsi:type=\"" + kNd +
                             "nd_canvas_size_l01.CanvasSize_L01_i\"><Width>wide</Width>"
                             "</value>"},
        {"wrong class in a film strip", "<value xsi:type=\"" + fig +
                                            "FigureSeq_L01_i\"><item xsi:type=\"" + fig +
                                            "FigureList_L01_i\"/></value>"},
        {"wrong class for a row of the local system",
         "<value xsi:type=\"" + expl + "BaseMatrix43_L01_i\"><X_Vect xsi:type=\"" + expl +
             "BaseGenInfo_L01_i\"/></value>"},
        {"wrong class in a rule's members",
         "<value xsi:type=\"" + expl + "ExplStateRule_L01_i\"><ExpStateCompArr xsi:type=\"" + expl +
             "ESOlineArr_L01_i\"/></value>"},
    });
}
