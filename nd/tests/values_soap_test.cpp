// The value, parameter and family-table records through the real SOAP writer
// and reader: every text passes xmllint, and what is read back equals what
// was written, field by field through reflection.
#include <gtest/gtest.h>

#include <cipsoap/soap.h>

#include "ndtest/ndtrace.h"
#include "ndtest/valuefixtures.h"
#include "support/ndsoap.h"
#include "xmllint.h"

using namespace ndtest;

namespace {

// GoogleTest builds a new instance for each TEST_F, so state held by NdSoapTest starts afresh per
// test. The empty subclass just gives these tests a suite name of their own.
class ValueSoap : public NdSoapTest {};

// Start tag for messages put together by hand. The user appends one value element and has to close
// mx:value. The appended text relies on the prefixes bound here: xsi for the type attribute and m
// in front of the type names.
const char kHead[] =
    "<mx:value xmlns:mx=\"http://localhost/cipsoap/marker/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:m=\"http://localhost/telquen/soap/rpc/message/\">";

xrchandle<ND_UnitDef_K01> millimetre() { return unitDef("mm", 0.001, quantity(1, 0, 0, "length")); }

// The name fills both name fields. The default is the real 10 mm whatever the restriction, so a
// text parameter such as "thread" gets a numeric default too; the tests check transport, not that
// the two agree.
xrchandle<ND_ParameterDef_K01> definitionK01(const char* name, xrchandle<ND_ValueRestriction_K01> r,
                                             xrchandle<ND_ParameAccessTbl> access) {
    return own<ND_ParameterDef_K01>(new ND_ParameterDef_K01_i(
        xstring(name), xstring(name), 3, valueK01(simple(3, 10), 0.01, millimetre()), std::move(r),
        std::move(access), own<ND_Application_J03>(new ND_Application_J03_i(2)), 0,
        quantity(1, 0, 0, "length"), xstring("a length")));
}

}  // namespace

TEST_F(ValueSoap, ParameterSetK01WithUnitsRestrictionsAndAccessTables) {
    // The flags make the lower bound inclusive and the upper one exclusive, so swapping them on
    // the way through would show.
    auto range = own<ND_RangeRestriction_K01>(new ND_RangeRestriction_K01_i(
        valueK01(simple(3, 1), 0, millimetre()), valueK01(simple(3, 99.5), 0, millimetre()), 1, 0));
    auto choices = seqOf<ND_EnumRestriction_K01>(
        {valueK01(simple(4, 0, "M6"), 0, {}), valueK01(simple(4, 0, "M8"), 0, {})});
    // The values run through discriminators 3, 4, 5, 1 and 2, which is each member of the simple
    // value union once. The restrictions use 1, 2, 3 and then 9, which selects no member, so the
    // range passed with it is not written. The last parameter has no definition at all.
    const xrchandle<ND_Parameter_K01> ps[] = {
        own<ND_Parameter_K01>(
            new ND_Parameter_K01_i(valueK01(simple(3, 12.5), 0.001, millimetre()),
                                   definitionK01("length", restrictionK01(1, range),
                                                 accessTable({{"read", 1}, {"write", 0}})))),
        own<ND_Parameter_K01>(
            new ND_Parameter_K01_i(valueK01(simple(4, 0, "M6 <fine> & \"x\""), 0, {}),
                                   definitionK01("thread", restrictionK01(2, {}, choices), {}))),
        own<ND_Parameter_K01>(new ND_Parameter_K01_i(
            valueK01(simple(5, 0, "2026-12-12T20:00:00"), 0, {}),
            definitionK01("stamp", restrictionK01(3, {}, {}, names({"a", "b"})), {}))),
        own<ND_Parameter_K01>(new ND_Parameter_K01_i(
            valueK01(simple(1, 1), 0, {}), definitionK01("odd", restrictionK01(9, range), {}))),
        own<ND_Parameter_K01>(new ND_Parameter_K01_i(valueK01(simple(2, -4), 0, {}), {})),
    };
    xrchandle<ND_ParamArray_K01> arr(ND_ParamArray_K01::create());
    for (const auto& p : ps)
        arr->append(p);
    // A null element at the end must come back as a sixth, empty slot; a reader that dropped it
    // would shorten the sequence.
    arr->append({});
    auto set = own<ND_ParamSet_K01>(new ND_ParamSet_K01_i(arr));
    const std::string dump = roundTrip(xAsObject(set.get()));
    // The dump reaches every level.
    EXPECT_NE(dump.find("Scale=0.001"), std::string::npos) << dump;
    // The flag was passed as the int 1 and has to appear as a bool. It lies under set, array,
    // parameter, definition, restriction and range, so finding it shows the walk went that deep.
    EXPECT_NE(dump.find("InclMin=true"), std::string::npos) << dump;
    EXPECT_NE(dump.find("read:1"), std::string::npos) << dump;
    // Angle brackets, the ampersand and quotes are the characters that XML escapes; the dump must
    // show them plain again.
    EXPECT_NE(dump.find("M6 <fine> & \"x\""), std::string::npos) << dump;
}

TEST_F(ValueSoap, ParameterTableAndTableFunction) {
    auto cell = [](double v) {
        return own<ND_ParamTableCell_K01>(new ND_ParamTableCell_K01_i(
            valueK01(simple(3, v), 0, millimetre()), restrictionK01(3, {}, {}, names({"x"}))));
    };
    // This one row object is shared by both named rows and later by two slots of `rows`, so the
    // graph is not a plain tree. Its third cell is missing.
    auto row =
        seqOf<ND_ParamTableRow_K01>({cell(6), cell(1.5), xrchandle<ND_ParamTableCell_K01>()});
    auto named = [&](const char* name) {
        return own<ND_ParamTableNamedRow_K01>(new ND_ParamTableNamedRow_K01_i(xstring(name), row));
    };
    auto relations = seqOf<ND_RelationSet_K01>(
        {own<ND_Relation_K01>(new ND_Relation_K01_i(xstring("p = d * 0.25")))});
    // Three headings match the three slots of the row. The last heading is an empty string, which
    // must stay distinct from a missing one, and it stands over the missing cell.
    auto table = own<ND_ParamTable_K01>(new ND_ParamTable_K01_i(
        xstring("metric"), names({"d", "p", ""}),
        seqOf<ND_ParamTableNamedRows_K01>({named("M6"), named("M8")}), relations));
    const std::string dump = roundTrip(xAsObject(table.get()));
    EXPECT_NE(dump.find("p = d * 0.25"), std::string::npos) << dump;

    // Rows as a sequence of sequences (one missing), interpolations as ints.
    auto rows = seqOf<ND_ParamTableRows_K01>({row, xrchandle<ND_ParamTableRow_K01>(), row});
    xrchandle<ND_InterpArr_K01> interp(ND_InterpArr_K01::create());
    for (int i : {0, 2, -1})
        interp->append(i);
    auto locals = seqOf<ND_ParamDefArr_K01>({definitionK01("t", restrictionK01(0), {})});
    // Held as the implementation type because the union is filled through its _s11n_ setters; own
    // takes the pointer over when the ParamFuncDef is built.
    auto* fn = new ND_FuncDef_K01_i();
    // This union counts from 0, so 0 selects the table function here, whereas in the simple value
    // and restriction unions 0 selects nothing.
    fn->_s11n_setDiscr(0);
    fn->_s11n_setTableFuncDef(
        own<ND_TableFuncDef_K01>(new ND_TableFuncDef_K01_i(names({"d"}), rows, interp, locals)));
    // The same `locals` array serves as the arguments here and as the locals inside the table
    // function.
    auto pf = own<ND_ParamFuncDef_K01>(
        new ND_ParamFuncDef_K01_i(locals, xstring("pitch"), own<ND_FuncDef_K01>(fn)));
    const std::string fdump = roundTrip(xAsObject(pf.get()));
    // Interpolation is a field of the table function, so this text appears only if the dump
    // followed the union member selected by 0.
    EXPECT_NE(fdump.find("Interpolation="), std::string::npos) << fdump;
}

TEST_F(ValueSoap, ParameterSetJ03) {
    auto range = own<ND_RangeRestriction>(
        new ND_RangeRestriction_i(valueJ03(simple(2, 1), 0), valueJ03(simple(2, 10), 0)));
    auto choices = seqOf<ND_EnumRestriction_J03>(
        {valueJ03(simple(4, 0, "red"), 0), valueJ03(simple(4, 0, "blue"), 0)});
    // The second name gets a "DB_" prefix, "holes" giving "DB_holes", so that the two name fields
    // differ and an exchange of them would be noticed.
    auto def = [](const char* name, xrchandle<ND_ValueRestriction_J03> r) {
        return own<ND_ParameterDef_J03>(new ND_ParameterDef_J03_i(
            xstring(name), xstring((std::string("DB_") + name).c_str()), 2,
            valueJ03(simple(2, 3), 0), std::move(r), accessTable({{"read", 1}}),
            own<ND_Application_J03>(new ND_Application_J03_i(1)), 1));
    };
    // An integer inside a range, a text out of a list, and a parameter with neither a value nor a
    // selected restriction member.
    auto arr = seqOf<ND_ParamArray>(
        {own<ND_Parameter_J03>(new ND_Parameter_J03_i(valueJ03(simple(2, 4), 0.5),
                                                      def("holes", restrictionJ03(1, range)))),
         own<ND_Parameter_J03>(new ND_Parameter_J03_i(
             valueJ03(simple(4, 0, "red"), 0), def("colour", restrictionJ03(2, {}, choices)))),
         own<ND_Parameter_J03>(new ND_Parameter_J03_i({}, def("none", restrictionJ03(0))))});
    auto set = own<ND_ParamSet_J03>(new ND_ParamSet_J03_i(arr));
    const std::string dump = roundTrip(xAsObject(set.get()));
    EXPECT_NE(dump.find("blue"), std::string::npos) << dump;
    auto sys = own<ND_SystemParameters_J03>(new ND_SystemParameters_J03_i(set));
    roundTrip(xAsObject(sys.get()));
}

TEST_F(ValueSoap, FamilyTableWithValuesAndCellComments) {
    // A leaf has cells and comments but no items or children, the reverse of the top instance
    // below. Together they put both a filled and a null form of these four fields through the
    // writer.
    auto leaf = [](const char* name, double d) {
        xrchandle<ND_ValueDict_J03> cells(ND_ValueDict_J03::create());
        cells->set("D", valueJ03(simple(3, d), 0));
        cells->set("Thread", valueJ03(simple(4, 0, name), 0));
        xrchandle<xstringdictionary> comments(xstringdictionary::create());
        comments->set("D", xstring("nominal <mm>"));
        // An empty key with an empty text is still an entry and must not be lost as if it were
        // missing.
        comments->set("", xstring(""));
        return own<ND_Instance_J03>(
            new ND_Instance_J03_i(xstring(name), xstring((std::string(name) + ".prt").c_str()), 1,
                                  0, 3, cells, comments, {}, {}));
    };
    auto items = seqOf<ND_ItemSeq_J03>(
        {own<ND_Item_J03>(new ND_Item_J03_i(xstring("D"), 4, xstring("Diameter"), 1)),
         own<ND_Item_J03>(new ND_Item_J03_i(xstring("Thread"), 1, xstring(""), 0))});
    // XINT_UNINIT stands in the VerifyStatus position, so the marker for an unset int has to
    // survive the trip as well.
    auto top = own<ND_Instance_J03>(
        new ND_Instance_J03_i(xstring("bolt"), xstring("bolt.prt"), 0, 1, XINT_UNINIT, {}, {},
                              items, seqOf<ND_InstanceSeq_J03>({leaf("M6", 6), leaf("M8", 8)})));
    auto fam = own<ND_FamilyTable_J03>(new ND_FamilyTable_J03_i(top));
    // The message is written separately because the type names of the dictionary entries can be
    // checked in the XML text but not in the dump. Value entries use a type of the family-table
    // module, string entries one of the runtime.
    const std::string text = write(xAsObject(fam.get()));
    EXPECT_NE(text.find("nd_famtable_j03.ValueDict_J03Entry_i"), std::string::npos);
    EXPECT_NE(text.find("cip:com.zerith.cipjava.stringdict_i"), std::string::npos);
    const std::string dump = roundTrip(xAsObject(fam.get()));
    EXPECT_NE(dump.find("nominal <mm>"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Thread:"), std::string::npos) << dump;
}

TEST_F(ValueSoap, ComponentAndModelRecords) {
    auto elem =
        own<INFO_ExtractPathElem_K01>(new INFO_ExtractPathElem_K01_i(xstring("sub"), 1, 40, 0, -1));
    auto path = own<INFO_CompPath_K01>(new INFO_CompPath_K01_i(
        xstring("top"), xstring("bolt"), seqOf<INFO_ExtractPath_K01>({elem, elem})));
    roundTrip(xAsObject(path.get()));
    auto info = own<INFO_CompInfo_K01>(
        new INFO_CompInfo_K01_i(xstring("bolt"), xstring("asm"), 3, XINT_NULL, 4711));
    roundTrip(xAsObject(info.get()));
    xrchandle<xstringsequence> misc(xstringsequence::create());
    misc->append(xstring("first"));
    // XML 1.0 does not allow U+0001, not even as a character reference, so ordinary escaping
    // cannot carry it. The space after \x01 matters: a hex escape takes every hex digit that
    // follows, so "\x01control" would swallow the c.
    misc->append(xstring("\x01 control"));
    auto mfg = own<ND_MfgEnc_J03>(new ND_MfgEnc_J03_i(xstring("<cam a=\"1\"/>"), misc));
    roundTrip(xAsObject(mfg.get()));
    auto props = own<ND_ModelProperties_J03>(new ND_ModelProperties_J03_i(
        64, own<ND_ReferenceControl_J03>(new ND_ReferenceControl_J03_i(1, 1, 2, 3))));
    roundTrip(xAsObject(props.get()));
    auto item = own<ND_DsgntItem_K01>(
        new ND_DsgntItem_K01_i(7, 2, 1, xstring("HOLE"), xstring("hole_1"), 3, 4, 0, 1,
                               XBOOL_UNINIT, own<ND_ParamSet_J03>(new ND_ParamSet_J03_i({}))));
    auto data = own<ND_DesignateData_K01>(new ND_DesignateData_K01_i(
        seqOf<ND_DsgntItemArray>({item, xrchandle<ND_DsgntItem_K01>()})));
    roundTrip(xAsObject(data.get()));
}

// The message is written by hand because the writer leaves out the members when the discriminator
// is 7. Here Range and Table are both present in the text, and the reader has to pass over them
// while keeping the 7.
TEST_F(ValueSoap, ADiscriminatorOutsideTheUnionKeepsNoMemberAndWritesDiscrAlone) {
    const std::string mt = "m:com.zerith.sorwel.impl.nd.nd_value_restr_k01.";
    const std::string text = std::string(kHead) + "<value xsi:type=\"" + mt +
                             "ValueRestriction_K01_i\"><discr>7</discr><Range xsi:type=\"" + mt +
                             "RangeRestriction_K01_i\"><InclMin>true</InclMin></Range>"
                             "<Table xsi:type=\"" +
                             mt + "NameList_K01_i\"><item>a</item></Table></value></mx:value>";
    soaptest::recordMessage(text);
    const xany back = ser->readObject(text);
    auto* r = ND_ValueRestriction_K01::cast(back.toObject());
    // A fatal assertion, since the checks below dereference `r`.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->getDiscr(), 7);
    EXPECT_EQ(r->getRange().get(), nullptr);
    EXPECT_EQ(r->getTable().get(), nullptr);
    EXPECT_EQ(traceOf(back.toObject()), (std::vector<std::string>{"int discr 7"}));

    // Bad discriminator text: a serialisation failure.
    const std::string bad = std::string(kHead) + "<value xsi:type=\"" + mt +
                            "ValueRestriction_K01_i\"><discr>one</discr></value></mx:value>";
    EXPECT_EQ(raisedBy([&] { ser->readObject(bad); }).type, "cipXSerialization");
}
