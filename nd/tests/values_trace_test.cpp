// The value, unit, restriction, parameter, family-table and component
// modules on the wire: content writer traces and descriptors, transcribed by
// hand from the modules' descriptions (never from the tables).
#include <gtest/gtest.h>

#include "ndtest/ndtrace.h"
#include "ndtest/valuefixtures.h"

using namespace ndtest;
using Lines = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Values, units, restrictions
// ---------------------------------------------------------------------------

TEST(ValueTrace, SimpleValueWritesDiscrThenTheSelectedMemberOnly) {
    // The second argument is one number for several types: 1 becomes true, -7 an int and 2.5 a
    // real, while discriminators 4 and 5 take the third argument. 0 and 6 lie just outside the
    // range 1 to 5 and leave a trace of the discriminator alone.
    struct Case {
        xrchandle<ND_SimpleValue_J03> value;
        Lines trace;
    } cases[] = {
        {simple(1, 1), {"int discr 1", "bool Bool true"}},
        {simple(2, -7), {"int discr 2", "int Integer -7"}},
        {simple(3, 2.5), {"int discr 3", "real Real 2.5"}},
        {simple(4, 0, "abc"), {"int discr 4", "string String abc"}},
        {simple(5, 0, "2026-12-12 20:00"), {"int discr 5", "string TimeString 2026-12-12 20:00"}},
        {simple(0), {"int discr 0"}},
        {simple(6), {"int discr 6"}},
    };
    // The first trace line, such as "int discr 3", goes into the failure message to tell which row
    // failed, so each row needs at least one line.
    for (const Case& c : cases)
        EXPECT_EQ(traceOf(xAsObject(c.value.get())), c.trace) << c.trace[0];
}

TEST(ValueTrace, ValueWithUnitWritesTheInheritedFieldsFirst) {
    // A trace is one level deep: a member that is an object or a union shows its type name, not
    // its contents. The 2.5 inside the simple value therefore does not appear.
    auto j03 = valueJ03(simple(3, 2.5), 0.001);
    EXPECT_EQ(traceOf(xAsObject(j03.get())),
              (Lines{"union Value nd_value_j03::SimpleValue_J03", "real DoubleEpsilon 0.001"}));
    // The derived record keeps Value and DoubleEpsilon in the places they have in the J03 record
    // and adds its unit after them. Readers of the trace depend on this order.
    auto k01 = valueK01(simple(2, 4), 0.5, unitDef("mm", 0.001));
    EXPECT_EQ(traceOf(xAsObject(k01.get())),
              (Lines{"union Value nd_value_j03::SimpleValue_J03", "real DoubleEpsilon 0.5",
                     "object unit nd_unit_k01::UnitDef_K01"}));
    // The descriptor is checked apart from the trace because it is a second statement of the field
    // order, and the two have to agree.
    EXPECT_EQ(descriptorFields(getS11nRtti_Value_K01()), (Lines{"Value", "DoubleEpsilon", "unit"}));
    // Missing members still produce their lines, marked null, so the number and order of lines do
    // not depend on which fields are set.
    auto bare = valueK01({}, 0, {});
    EXPECT_EQ(traceOf(xAsObject(bare.get())),
              (Lines{"union Value null", "real DoubleEpsilon 0", "object unit null"}));
}

TEST(ValueTrace, UnitAndQuantity) {
    // The third argument is the time exponent, yet Time is written second, ahead of Mass. The -2
    // makes a mix-up of the two visible, which three zeros would hide.
    auto q = quantity(1, 0, -2, "acceleration");
    EXPECT_EQ(
        traceOf(xAsObject(q.get())),
        (Lines{"int Length 1", "int Time -2", "int Mass 0", "int Temperature 0", "int Current 0",
               "int Luminosity 0", "int Angle 0", "int Divider 1", "string Name acceleration"}));
    // System 2, Offset 0 and the empty expression are not passed here but come from the helper.
    // The expected "string Expression " keeps its trailing space, because the separator is printed
    // even when the text is empty.
    auto u = unitDef("mm", 0.001, q);
    EXPECT_EQ(traceOf(xAsObject(u.get())),
              (Lines{"object Type nd_unit_k01::QuantType_K01", "int System 2", "real Scale 0.001",
                     "real Offset 0", "string Name mm", "string Expression "}));
}

TEST(ValueTrace, SimpleValueDictionaryWritesUnionsAndSkipsMissingSlots) {
    using Dict = HoleyDict<ND_SimpleValueDict_J03, xrchandle<ND_SimpleValue_J03>>;
    auto v = simple(2, 9);
    // Each entry is key, value and a flag that tells whether the slot is there. The null key and
    // the false flag on "c" each drop a whole entry, so four slots give two begin/end groups, "a"
    // and "d", with no gap between them.
    xrchandle<ND_SimpleValueDict_J03> d(new Dict(
        {{"a", v, true}, {nullptr, v, true}, {"c", v, false}, {"d", simple(4, 0, "x"), true}}));
    EXPECT_EQ(traceOf(xAsObject(d.get())),
              (Lines{"begin", "string key a", "union value nd_value_j03::SimpleValue_J03", "end",
                     "begin", "string key d", "union value nd_value_j03::SimpleValue_J03", "end"}));
    // With no entries there is no begin/end pair either, so an empty dictionary leaves an empty
    // trace.
    xrchandle<ND_SimpleValueDict_J03> empty(ND_SimpleValueDict_J03::create());
    EXPECT_TRUE(traceOf(xAsObject(empty.get())).empty());
}

TEST(ValueTrace, RestrictionsSelectRangeEnumOrTable) {
    auto range = own<ND_RangeRestriction>(
        new ND_RangeRestriction_i(valueJ03(simple(2, 1), 0), valueJ03(simple(2, 9), 0)));
    EXPECT_EQ(traceOf(xAsObject(range.get())),
              (Lines{"object Min nd_value_j03::Value_J03", "object Max nd_value_j03::Value_J03"}));
    // Unlike a missing dictionary slot, a null element of a sequence is written, as "object -
    // null". It keeps its position and counts, which is why the union case below expects 3 for
    // this list.
    auto values = seqOf<ND_EnumRestriction_J03>(
        {valueJ03(simple(2, 1), 0), valueJ03(simple(2, 2), 0), xrchandle<ND_Value_J03>()});
    EXPECT_EQ(traceOf(xAsObject(values.get())),
              (Lines{"object - nd_value_j03::Value_J03", "object - nd_value_j03::Value_J03",
                     "object - null"}));

    // The last two rows pin the edges. 0 selects nothing, and 3 selects nothing either although
    // both a range and a list are passed, because this union ends at 2. A selected but missing
    // list is written as "null 0" rather than left out.
    struct J03Case {
        xrchandle<ND_ValueRestriction_J03> r;
        Lines trace;
    } j03[] = {
        {restrictionJ03(1, range),
         {"int discr 1", "object Range nd_value_restr_j03::RangeRestriction"}},
        {restrictionJ03(2, {}, values),
         {"int discr 2", "sequence Enum nd_value_restr_j03::EnumRestriction_J03 3"}},
        {restrictionJ03(2), {"int discr 2", "sequence Enum null 0"}},
        {restrictionJ03(0), {"int discr 0"}},
        {restrictionJ03(3, range, values), {"int discr 3"}},
    };
    for (const J03Case& c : j03)
        EXPECT_EQ(traceOf(xAsObject(c.r.get())), c.trace) << c.trace[0];

    // The missing upper bound is written as null and does not suppress its flag: InclMax follows
    // as false.
    auto rangeK = own<ND_RangeRestriction_K01>(
        new ND_RangeRestriction_K01_i(valueK01(simple(3, 0.5), 0, {}), {}, 1, 0));
    EXPECT_EQ(traceOf(xAsObject(rangeK.get())),
              (Lines{"object Min nd_value_k01::Value_K01", "object Max null", "bool InclMin true",
                     "bool InclMax false"}));
    // The empty name in the middle is an element like the others, so the field that holds this
    // list reports 3.
    auto table = names({"width", "", "height"});
    EXPECT_EQ(traceOf(xAsObject(table.get())),
              (Lines{"string - width", "string - ", "string - height"}));
    // This union adds 3 for a table of names, so the first value outside it is 4, where the J03
    // union already stops at 3. In the row for 4 the range passed along does not reach the trace.
    struct K01Case {
        xrchandle<ND_ValueRestriction_K01> r;
        Lines trace;
    } k01[] = {
        {restrictionK01(1, rangeK),
         {"int discr 1", "object Range nd_value_restr_k01::RangeRestriction_K01"}},
        {restrictionK01(2, {}, seqOf<ND_EnumRestriction_K01>({valueK01(simple(2, 1), 0, {})})),
         {"int discr 2", "sequence Enum nd_value_restr_k01::EnumRestriction_K01 1"}},
        {restrictionK01(3, {}, {}, table),
         {"int discr 3", "sequence Table nd_value_restr_k01::NameList_K01 3"}},
        {restrictionK01(3), {"int discr 3", "sequence Table null 0"}},
        {restrictionK01(4, rangeK), {"int discr 4"}},
    };
    for (const K01Case& c : k01)
        EXPECT_EQ(traceOf(xAsObject(c.r.get())), c.trace) << c.trace[0];
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------

TEST(ParameterTrace, AccessTableIsAnIntDictionaryCountedByTheEntriesWritten) {
    auto t = accessTable({{"read", 1}, {"write", 0}});
    EXPECT_EQ(traceOf(xAsObject(t.get())),
              (Lines{"begin", "string key read", "int value 1", "end", "begin", "string key write",
                     "int value 0", "end"}));

    using Dict = HoleyDict<ND_ParameAccessTbl, int>;
    // Two of the four slots are not written: the one with a null key and "owner", whose flag is
    // false. The 7 under "all" shows that values pass as ints and are not reduced to 0 or 1.
    xrchandle<ND_ParameAccessTbl> holey(
        new Dict({{"read", 1, true}, {nullptr, 2, true}, {"owner", 0, false}, {"all", 7, true}}));
    xrchandle<ND_ParameterDef_J03> def(new ND_ParameterDef_J03_i(
        xstring("thickness"), xstring("THK"), 3, valueJ03(simple(3, 1.5), 0.01), restrictionJ03(2),
        holey, own<ND_Application_J03>(new ND_Application_J03_i(3)), 0));
    // The dictionary line must announce 2, the number of entries written, not the 4 slots held. A
    // reader that trusts the announced count would otherwise wait for entries that do not come.
    EXPECT_EQ(traceOf(xAsObject(def.get())),
              (Lines{"string KadrixName thickness", "string DBName THK", "int ValueType 3",
                     "object Default nd_value_j03::Value_J03",
                     "union Restriction nd_value_restr_j03::ValueRestriction_J03",
                     "dictionary AccessTbl nd_parameter_j03::ParameAccessTbl 2",
                     "object DefinitOwner nd_application_j03::Application_J03",
                     "bool IsSystemParameter false"}));
    // The same dictionary traced by itself gives two groups, "read" and "all", which is the 2
    // announced in the definition above.
    EXPECT_EQ(traceOf(xAsObject(holey.get())),
              (Lines{"begin", "string key read", "int value 1", "end", "begin", "string key all",
                     "int value 7", "end"}));
}

TEST(ParameterTrace, J03ParameterSetAndSystemParameters) {
    // Built without a definition, so the field is written as null after the value.
    xrchandle<ND_Parameter_J03> p(new ND_Parameter_J03_i(valueJ03(simple(2, 5), 0), {}));
    EXPECT_EQ(traceOf(xAsObject(p.get())),
              (Lines{"object Value nd_value_j03::Value_J03", "object Definition null"}));
    // The array is traced by itself first and then as a field. By itself it lists its element's
    // type; as the field Parameters it is reduced to its type name and the count 1.
    auto arr = seqOf<ND_ParamArray>({p});
    EXPECT_EQ(traceOf(xAsObject(arr.get())), (Lines{"object - nd_parameter_j03::Parameter_J03"}));
    auto set = own<ND_ParamSet_J03>(new ND_ParamSet_J03_i(arr));
    EXPECT_EQ(traceOf(xAsObject(set.get())),
              (Lines{"sequence Parameters nd_parameter_j03::ParamArray 1"}));
    // The system parameters refer to the set as an object, so no count is printed at this level,
    // whereas the set refers to its array as a sequence.
    auto sys = own<ND_SystemParameters_J03>(new ND_SystemParameters_J03_i(set));
    EXPECT_EQ(traceOf(xAsObject(sys.get())),
              (Lines{"object Parameters nd_parameter_j03::ParamSet_J03"}));
}

TEST(ParameterTrace, K01DefinitionAddsQuantityAndDescription) {
    // The access table, the owner and the system flag are left null on purpose. XBOOL_NULL has to
    // come out as "null" and not as false, which is what the 0 in the J03 definition gives.
    xrchandle<ND_ParameterDef_K01> def(new ND_ParameterDef_K01_i(
        xstring("len"), xstring("LEN"), 3, valueK01(simple(3, 10), 0, unitDef("mm", 0.001)),
        restrictionK01(3, {}, {}, names({"a"})), {}, {}, XBOOL_NULL, quantity(1, 0, 0, "length"),
        xstring("overall length")));
    // The first eight lines follow the field order of the J03 definition with K01 types in place
    // of the J03 ones; QuantType and Description come after them.
    EXPECT_EQ(traceOf(xAsObject(def.get())),
              (Lines{"string KadrixName len", "string DBName LEN", "int ValueType 3",
                     "object Default nd_value_k01::Value_K01",
                     "union Restriction nd_value_restr_k01::ValueRestriction_K01",
                     "dictionary AccessTbl null 0", "object DefinitOwner null",
                     "bool IsSystemParameter null", "object QuantType nd_unit_k01::QuantType_K01",
                     "string Description overall length"}));
}

TEST(ParameterTrace, FunctionDefinitionUnionCountsFromZero) {
    // All four members are null, which gives a full set of "null 0" lines when this object is
    // traced further down.
    auto tableFn = own<ND_TableFuncDef_K01>(new ND_TableFuncDef_K01_i({}, {}, {}, {}));
    auto relFn = own<ND_RelFuncDef_K01>(new ND_RelFuncDef_K01_i({}, {}));
    // Both members are set whatever the discriminator, so the discriminator alone decides what is
    // written. The handles are captured by reference, which works because `fn` is not used beyond
    // their scope.
    auto fn = [&](int discr) {
        auto* f = new ND_FuncDef_K01_i();
        f->_s11n_setDiscr(discr);
        f->_s11n_setTableFuncDef(tableFn);
        f->_s11n_setRelFuncDef(relFn);
        return own<ND_FuncDef_K01>(f);
    };
    EXPECT_EQ(traceOf(xAsObject(fn(0).get())),
              (Lines{"int discr 0", "object TableFuncDef nd_parameter_k01::TableFuncDef_K01"}));
    EXPECT_EQ(traceOf(xAsObject(fn(1).get())),
              (Lines{"int discr 1", "object RelFuncDef nd_parameter_k01::RelFuncDef_K01"}));
    // 2 and -1 are the neighbours of the valid values 0 and 1. Both members are set here, and
    // still neither is written.
    EXPECT_EQ(traceOf(xAsObject(fn(2).get())), (Lines{"int discr 2"}));
    EXPECT_EQ(traceOf(xAsObject(fn(-1).get())), (Lines{"int discr -1"}));
    EXPECT_EQ(traceOf(xAsObject(tableFn.get())),
              (Lines{"sequence Head null 0", "sequence Rows null 0",
                     "sequence Interpolation null 0", "sequence Locals null 0"}));
    // A union held as a field shows its type name, so the discriminator 1 chosen here is not
    // visible in this trace.
    auto pf = own<ND_ParamFuncDef_K01>(new ND_ParamFuncDef_K01_i({}, xstring("f"), fn(1)));
    EXPECT_EQ(traceOf(xAsObject(pf.get())),
              (Lines{"sequence Arguments null 0", "string Function f",
                     "union Definition nd_parameter_k01::FuncDef_K01"}));
}

TEST(ParameterTrace, TableRowsAreASequenceOfSequencesAndInterpolationsInts) {
    // The cell has no restriction, and a null union field is written as "union Restriction null",
    // without a count.
    auto cell =
        own<ND_ParamTableCell_K01>(new ND_ParamTableCell_K01_i(valueK01(simple(2, 1), 0, {}), {}));
    EXPECT_EQ(traceOf(xAsObject(cell.get())),
              (Lines{"object Value nd_value_k01::Value_K01", "union Restriction null"}));
    auto row = seqOf<ND_ParamTableRow_K01>({cell, cell});
    // The outer sequence has two slots and the second row is missing.
    auto rows = seqOf<ND_ParamTableRows_K01>({row, xrchandle<ND_ParamTableRow_K01>()});
    // An element that is itself a sequence is printed with its own length, here 2 for the two
    // cells. The missing row gives "null 0" and keeps its place.
    EXPECT_EQ(traceOf(xAsObject(rows.get())),
              (Lines{"sequence - nd_parameter_k01::ParamTableRow_K01 2", "sequence - null 0"}));
    xrchandle<ND_InterpArr_K01> interp(ND_InterpArr_K01::create());
    interp->append(1);
    interp->append(-3);
    // In "int - -3" the first dash stands where a field would have its name, as elements have
    // none; the second is the minus sign.
    EXPECT_EQ(traceOf(xAsObject(interp.get())), (Lines{"int - 1", "int - -3"}));
    // Rows is expected to count 2, so the missing row is included in the length.
    auto fn =
        own<ND_TableFuncDef_K01>(new ND_TableFuncDef_K01_i(names({"x", "y"}), rows, interp, {}));
    EXPECT_EQ(traceOf(xAsObject(fn.get())),
              (Lines{"sequence Head nd_value_restr_k01::NameList_K01 2",
                     "sequence Rows nd_parameter_k01::ParamTableRows_K01 2",
                     "sequence Interpolation nd_parameter_k01::InterpArr_K01 2",
                     "sequence Locals null 0"}));
    auto named =
        own<ND_ParamTableNamedRow_K01>(new ND_ParamTableNamedRow_K01_i(xstring("M6"), row));
    // The named row wraps the row in an object, and Rows counts these wrappers: one named row
    // gives 1, although the row inside it holds two cells.
    auto table = own<ND_ParamTable_K01>(new ND_ParamTable_K01_i(
        xstring("sizes"), names({"d"}), seqOf<ND_ParamTableNamedRows_K01>({named}), {}));
    EXPECT_EQ(traceOf(xAsObject(table.get())),
              (Lines{"string Name sizes", "sequence Head nd_value_restr_k01::NameList_K01 1",
                     "sequence Rows nd_parameter_k01::ParamTableNamedRows_K01 1",
                     "sequence Relations null 0"}));
}

// ---------------------------------------------------------------------------
// Family table, component information, application, designation,
// manufacturing data, model properties
// ---------------------------------------------------------------------------

TEST(RecordTrace, InstanceFieldsInOrderWithoutCommentsAsNullAndZero) {
    // All four containers are null, to show that a missing dictionary and a missing sequence are
    // written alike, as "null 0".
    auto inst = own<ND_Instance_J03>(
        new ND_Instance_J03_i(xstring("M6"), xstring("bolt_m6.prt"), 1, 0, 2, {}, {}, {}, {}));
    EXPECT_EQ(traceOf(xAsObject(inst.get())),
              (Lines{"string Name M6", "string AsStoredName bolt_m6.prt", "bool IsLocked true",
                     "bool IsExtLocked false", "int VerifyStatus 2", "dictionary CellValues null 0",
                     "dictionary CellComments null 0", "sequence Items null 0",
                     "sequence Children null 0"}));
}

TEST(RecordTrace, FamilyTableTreeWithCellsAndComments) {
    using Dict = HoleyDict<ND_ValueDict_J03, xrchandle<ND_Value_J03>>;
    auto v = valueJ03(simple(3, 6), 0);
    // "L" is dropped for its false flag and the third slot for its null key, leaving "D" and "P".
    // Both the count of 2 in the parent's trace and the two groups in the trace of the dictionary
    // itself depend on this.
    xrchandle<ND_ValueDict_J03> cells(
        new Dict({{"D", v, true}, {"L", v, false}, {nullptr, v, true}, {"P", v, true}}));
    xrchandle<xstringdictionary> comments(xstringdictionary::create());
    comments->set("D", xstring("nominal"));
    // The children have an empty stored name and no cells. Their contents do not matter here,
    // because the parent's trace shows just how many there are.
    auto child = [](const char* name) {
        return own<ND_Instance_J03>(
            new ND_Instance_J03_i(xstring(name), xstring(""), 0, 0, 0, {}, {}, {}, {}));
    };
    auto item = own<ND_Item_J03>(new ND_Item_J03_i(xstring("D"), 4, xstring("Diameter"), 0));
    auto top = own<ND_Instance_J03>(new ND_Instance_J03_i(
        xstring("bolt"), xstring("bolt.prt"), 0, 0, 0, cells, comments,
        seqOf<ND_ItemSeq_J03>({item}), seqOf<ND_InstanceSeq_J03>({child("M6"), child("M8")})));
    // The counts 2, 1, 1 and 2 are cells written, comments, items and children. The two ones lie
    // between the twos, so an exchange of cells with comments, or of items with children, would
    // fail.
    EXPECT_EQ(traceOf(xAsObject(top.get())),
              (Lines{"string Name bolt", "string AsStoredName bolt.prt", "bool IsLocked false",
                     "bool IsExtLocked false", "int VerifyStatus 0",
                     "dictionary CellValues nd_famtable_j03::ValueDict_J03 2",
                     "dictionary CellComments xstringdictionary 1",
                     "sequence Items nd_famtable_j03::ItemSeq_J03 1",
                     "sequence Children nd_famtable_j03::InstanceSeq_J03 2"}));
    EXPECT_EQ(traceOf(xAsObject(cells.get())),
              (Lines{"begin", "string key D", "object value nd_value_j03::Value_J03", "end",
                     "begin", "string key P", "object value nd_value_j03::Value_J03", "end"}));
    EXPECT_EQ(traceOf(xAsObject(item.get())),
              (Lines{"string Name D", "int Type 4", "string Title Diameter", "int Attribute 0"}));
    // The table has a single field, the top instance; the rest of the tree hangs below it and does
    // not show at this level.
    auto fam = own<ND_FamilyTable_J03>(new ND_FamilyTable_J03_i(top));
    EXPECT_EQ(traceOf(xAsObject(fam.get())),
              (Lines{"object TopParent nd_famtable_j03::Instance_J03"}));
}

TEST(RecordTrace, ComponentInformationAndPath) {
    // Three different numbers, 3, 12 and 4711, so that fields written in the wrong order cannot
    // match.
    auto info = own<INFO_CompInfo_K01>(
        new INFO_CompInfo_K01_i(xstring("bolt"), xstring("asm"), 3, 12, 4711));
    EXPECT_EQ(traceOf(xAsObject(info.get())),
              (Lines{"string ComponentName bolt", "string ParentName asm", "int CompNumInParent 3",
                     "int FeatNum 12", "int InternalFeatId 4711"}));
    // Shift is -1, which checks that the sign of a negative int is kept.
    auto elem =
        own<INFO_ExtractPathElem_K01>(new INFO_ExtractPathElem_K01_i(xstring("sub"), 1, 40, 0, -1));
    EXPECT_EQ(traceOf(xAsObject(elem.get())),
              (Lines{"string ComponentName sub", "int Type 1", "int InternalFeatId 40",
                     "int Flag 0", "int Shift -1"}));
    // The same element object fills both slots; the count is of slots, so the path reports 2 and
    // not 1.
    auto path = own<INFO_CompPath_K01>(new INFO_CompPath_K01_i(
        xstring("top"), xstring("bolt"), seqOf<INFO_ExtractPath_K01>({elem, elem})));
    EXPECT_EQ(traceOf(xAsObject(path.get())),
              (Lines{"string ExtractAsmName top", "string ExtractCompName bolt",
                     "sequence ExtractPath compath_info_k01::ExtractPath_K01 2"}));
}

TEST(RecordTrace, ApplicationDesignationManufacturingAndProperties) {
    auto app = own<ND_Application_J03>(new ND_Application_J03_i(3));
    EXPECT_EQ(traceOf(xAsObject(app.get())), (Lines{"int Name 3"}));

    // The last 1 before the parameter set is a bool and is expected as true, while the 1 just
    // ahead of it is the int FeatureStatus. The set is built around a null array but exists, so
    // Symbols shows its type and not null.
    auto item = own<ND_DsgntItem_K01>(
        new ND_DsgntItem_K01_i(7, 2, 1, xstring("HOLE"), xstring("hole_1"), 3, 4, 0, 1, 1,
                               own<ND_ParamSet_J03>(new ND_ParamSet_J03_i({}))));
    EXPECT_EQ(traceOf(xAsObject(item.get())),
              (Lines{"int Id 7", "int Type 2", "int SubType 1", "string Name HOLE",
                     "string intName hole_1", "int OwnerId 3", "int OwnerType 4",
                     "int ModelLikeAttr 0", "int FeatureStatus 1", "bool FeatureInStockAttr true",
                     "object Symbols nd_parameter_j03::ParamSet_J03"}));
    auto data =
        own<ND_DesignateData_K01>(new ND_DesignateData_K01_i(seqOf<ND_DsgntItemArray>({item})));
    // The count is that of the designated items, one here.
    EXPECT_EQ(traceOf(xAsObject(data.get())),
              (Lines{"sequence DesignatedItems nd_designate_k01::DsgntItemArray 1"}));

    xrchandle<xstringsequence> misc(xstringsequence::create());
    misc->append(xstring("a"));
    misc->append(xstring("b"));
    auto mfg = own<ND_MfgEnc_J03>(new ND_MfgEnc_J03_i(xstring("<cam/>"), misc));
    // The XML inside the string appears unescaped, because the trace records the calls to the
    // content writer and the characters as handed over. The plain string sequence is printed under
    // its runtime name, without a module in front.
    EXPECT_EQ(traceOf(xAsObject(mfg.get())),
              (Lines{"string MfgModelXML <cam/>", "sequence MiscData xstringsequence 2"}));

    // The second argument is the bool among ints, so the 0 is expected as false while the others
    // stay numbers.
    auto ctl = own<ND_ReferenceControl_J03>(new ND_ReferenceControl_J03_i(1, 0, 2, 3));
    EXPECT_EQ(traceOf(xAsObject(ctl.get())),
              (Lines{"int GeomRestr 1", "bool IsGeomRestrRecursive false", "int Scope 2",
                     "int ViolRestriction 3"}));
    // The size is a plain int and the reference control a nested object, so the values 1, 2 and 3
    // set above do not show in this trace.
    auto props = own<ND_ModelProperties_J03>(new ND_ModelProperties_J03_i(64, ctl));
    EXPECT_EQ(traceOf(xAsObject(props.get())),
              (Lines{"int DbkeySize 64",
                     "object ReferenceControl nd_modelprop_j03::ReferenceControl_J03"}));
}
