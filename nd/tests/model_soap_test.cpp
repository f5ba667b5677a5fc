// The model, dependency and simplified-representation records through the
// real SOAP writer and reader: every text passes xmllint, what is read back
// equals what was written field by field, a model travels as the untyped
// value of a neutral-data instantiator under its own wire name, and hostile
// or too deeply nested texts fail as serialisation failures.
#include <gtest/gtest.h>

#include <cipsoap/soap.h>

#include "cadadapter_l01_wire.h"
#include "ndtest/modelfixtures.h"
#include "ndtest/ndtrace.h"
#include "support/ndsoap.h"

using namespace ndtest;

namespace {

// Adds nothing to its base; it exists so that the tests below run under a suite name of their own.
class ModelSoap : public NdSoapTest {};

// What the writer puts in front of module and class in an xsi:type attribute. The tests append the
// implementation class, as in ndmodel_l01.Model_L01_i, because the wire carries the name with its
// _i ending.
const std::string kWire = "mhvx:com.zerith.sorwel.impl.nd.";

// A family table whose top instance has the given number of levels of
// child instances below it.
xrchandle<ND_FamilyTable_J03> nestedTable(int levels) {
    // Starts as a null handle, so the innermost instance has no children and zero levels give a
    // table without instances.
    xrchandle<ND_InstanceSeq_J03> below;
    for (int i = 0; i < levels; ++i) {
        // The chain grows from the inside out: the instance made first is the deepest one, and
        // each later one takes the sequence made so far as its children. With 40 levels the
        // instance numbered 0 lies at the bottom and number 39 at the top.
        auto inst = own<ND_Instance_J03>(
            new ND_Instance_J03_i(xstring("i"), xstring("I"), 0, 0, i, {}, {}, {}, below));
        below = seqOf<ND_InstanceSeq_J03>({inst});
    }
    return famTable(below);
}

xrchandle<ND_Model_L01> modelWithTable(xrchandle<ND_FamilyTable_J03> table) {
    // Everything but the descriptor and the table stays null, so the depth of the written text
    // comes from the family table alone.
    return own<ND_Model_L01>(
        new ND_Model_L01_i(descriptorJ03("deep"), 0, {}, {}, {}, std::move(table), {}, {}));
}

}  // namespace

TEST_F(ModelSoap, LaterModelWithEveryPart) {
    // The fixture fills all eight fields, including a dependency whose instruction is a
    // replacement by layout, which the last check looks for.
    auto m = modelL01("m");
    const std::string text = write(xAsObject(m.get()));
    // The matrices travel as named reals, never as arrays.
    EXPECT_NE(text.find("<B_12 xsi:type=\"xsd:double\">3.5</B_12>"), std::string::npos) << text;
    // The last cell of each matrix is checked, so a writer that stopped early or shifted the cells
    // would be noticed.
    EXPECT_NE(text.find("<E_32 xsi:type=\"xsd:double\">10.2</E_32>"), std::string::npos) << text;
    // Holds for the whole text, so no sequence in the model may be written as an encoded array
    // either.
    EXPECT_EQ(text.find("arrayType"), std::string::npos);
    EXPECT_NE(text.find("<value xsi:type=\"" + kWire + "ndmodel_l01.Model_L01_i\">"),
              std::string::npos);
    // The dump descends through dependencies, instruction and arm, so finding the innermost record
    // shows that the nested unions survived. Its inherited model comes before its own layout.
    const std::string dump = roundTrip(xAsObject(m.get()));
    EXPECT_NE(dump.find("CompInstrReplByLayout_L01{model=\"m\" layout=\"lay\" }"),
              std::string::npos)
        << dump;
}

TEST_F(ModelSoap, EveryInstructionArmAndTheEarlierGenerations) {
    // Discriminators 0 and 1 choose the arms that are unions themselves, 2 to 4 the empty objects,
    // and 9 none. Add has arms 0 to 2 and Replace 0 to 3, so 3 is an arm of one and out of range
    // for the other, and 5 is out of range for both. That makes 30 round trips.
    for (int discr : {0, 1, 2, 3, 4, 9})
        for (int inner : {0, 1, 2, 3, 5}) {
            auto dep = dependencyL01("x", instruction(discr, inner));
            roundTrip(xAsObject(dep.get()));
        }
    // The null second item checks that a gap in the sequence is kept and not dropped.
    auto deps = own<ND_ModelDependencies_J03>(
        new ND_ModelDependencies_J03_i(seqOf<ND_DependencySet_J03>({dependencyJ03("a"), {}})));
    auto k01 = own<ND_Model_K01>(new ND_Model_K01_i(descriptorJ03("k"), 0, properties(2), deps,
                                                    paramSet("p"), famTable(), {}));
    // The object read back is needed here, to ask for its class: the softcast gives null if the
    // reader built anything that is not a Model_K01.
    const xany back = writeRead(xAsObject(k01.get()));
    EXPECT_NE(ND_Model_K01::softcast(back.toObject()), nullptr);
    roundTrip(xAsObject(k01.get()));
    // A later model in a sequence of earlier ones keeps its class.
    auto seq = seqOf<ND_ModelSeq_J03>(
        {xrchandle<ND_Model_J03>(ND_Model_J03::cast(xAsObject(k01.get()))), {}});
    roundTrip(xAsObject(seq.get()));
}

TEST_F(ModelSoap, SimplifiedRepresentationsAndReferenceOnlyStates) {
    auto rep = simpRepL01("light");
    // The 3 is the MasterRepId that follows the sequence.
    auto all = own<ND_SimpRepArray_L01>(
        new ND_SimpRepArray_L01_i(seqOf<ND_SimpRepSeq_L01>({rep, simpRepL01("heavy")}), 3));
    roundTrip(xAsObject(all.get()));

    xrchandle<ND_MemberDict> members(ND_MemberDict::create());
    members->set("1.2", own<ND_Member_J03>(new ND_Member_J03_i(descriptorJ03("m"), properties(1),
                                                               component(3, "c3"))));
    // A key without a value is a real entry and must come back with its key and a null member.
    members->set("4", {});
    auto rule = own<ND_SimpRepRule_J03>(new ND_SimpRepRule_J03_i(
        ints({1, 2}), own<ND_SimpRepAction_J03>(new ND_SimpRepAction_J03_i(1, 1, 1))));
    auto j03 =
        own<ND_SimpRep_J03>(new ND_SimpRep_J03_i(seqOf<ND_SimpRepRuleArray>({rule}), members));
    roundTrip(xAsObject(j03.get()));

    auto state = own<ND_RefOnlyState_L01>(new ND_RefOnlyState_L01_i(
        seqOf<ND_RefOnlyStateRuleArray_L01>(
            {own<ND_RefOnlyStateRule_L01>(new ND_RefOnlyStateRule_L01_i(ints({2, 7}), 3))}),
        xstring("ro"), 5, 6, 7));
    auto states = own<ND_RefOnlyStateArray_L01>(
        new ND_RefOnlyStateArray_L01_i(seqOf<ND_RefOnlyStateSeq_L01>({state})));
    roundTrip(xAsObject(states.get()));
}

TEST_F(ModelSoap, AModelInTheUntypedValueOfAnInstantiatorComesBackAsItsOwnClass) {
    auto m = modelL01("m");
    // The instantiator gets the model's plain local name as a string, but its value is an untyped
    // xany, so only the xsi:type on NeutralData tells a reader which class to build.
    xrchandle<NDInstantiator_L01> inst(
        new NDInstantiator_L01_i(xstring("Model_L01"), xany(xAsObject(m.get()))));
    const std::string text = write(xAsObject(inst.get()));
    EXPECT_NE(text.find("<NeutralData xsi:type=\"" + kWire + "ndmodel_l01.Model_L01_i\">"),
              std::string::npos)
        << text;
    const xany back = ser->readObject(text);
    auto* got = NDInstantiator_L01::cast(back.toObject());
    ASSERT_NE(got, nullptr);
    // Kind and class are asserted in turn, since the lines after them take an object out of the
    // value and rely on it being a model.
    const xany data = got->getNeutralData();
    ASSERT_EQ(data.getKind(), xany::Object);
    ASSERT_NE(ND_Model_L01::softcast(data.toObject()), nullptr);
    EXPECT_EQ(dumpValue(data), dumpValue(xany(xAsObject(m.get()))));
    // Writing the object that was read must give the very same text, which also covers what a dump
    // might not show, such as the order of elements and attributes.
    EXPECT_EQ(write(back.toObject()), text);
}

TEST_F(ModelSoap, DeepFamilyTablesPassBelowTheDepthLimitAndFailAboveIt) {
    // Each instance level nests two elements (the children and the item).
    auto fine = modelWithTable(nestedTable(40));
    // Forty levels nest about 80 elements and a hundred about 200, so the default limit has to lie
    // between the two for both halves of this test to hold.
    roundTrip(xAsObject(fine.get()));

    auto deep = modelWithTable(nestedTable(100));
    // The writer refuses the model itself, so no text comes out that a reader with the same limit
    // could not take.
    EXPECT_EQ(raisedBy([&] { ser->writeObject(xany(xAsObject(deep.get()))); }).type,
              "cipXSerialization");

    // A text written with a wider limit is refused by a reader with the
    // default one.
    const std::string text = writeWithDepth(xAsObject(deep.get()), 400);
    // The 400 above leaves room for some 200 nested elements and their wrapping, so the text is
    // complete and depth is the reason for the refusal.
    EXPECT_EQ(raisedBy([&] { ser->readObject(text); }).type, "cipXSerialization");
}

TEST_F(ModelSoap, HostileTextsFailAsSerialisationFailures) {
    const std::string deps = kNd + "ndmoddeps_l01.";
    const std::string j03 = kNd + "ndmoddeps_j03.";
    const std::string model = kNd + "ndmodel_l01.";
    const std::string rep = kNd + "nd_simprep_j03.";
    // The wrong-class cases name classes that do exist, so what fails is the match with the field,
    // not the lookup. Even a base class is no substitute: ByIntchGrp rejects the plain
    // CompInstrReplWith_L01. The rest are scalars with unreadable text: a decimal comma, a word
    // for a number, or 9999999999, which exceeds the 32-bit maximum 2147483647. Status is an int
    // in the reference-only rule, where 1.5 fails, and a bool in the J03 action, where 2 fails.
    expectRefused({
        {"wrong class in an object field", "<value xsi:type=\"" + model +
                                               "Model_L01_i\"><Descriptor xsi:type=\"" + j03 +
                                               "Component_J03_i\"/></value>"},
        {"wrong class in the dependency record", "<value xsi:type=\"" + model +
                                                     "Model_L01_i\"><Dependencies xsi:type=\"" +
                                                     j03 + "ModelDependencies_J03_i\"/></value>"},
        {"wrong class in a union arm",
         "<value xsi:type=\"" + deps + "CompInstruction_L01_i\"><discr>0</discr><Add xsi:type=\"" +
             deps + "CompInstrReplace_L01_i\"><discr>0</discr></Add></value>"},
        {"wrong class in an inner arm",
         "<value xsi:type=\"" + deps +
             "CompInstrReplace_L01_i\"><discr>2</discr><ByIntchGrp "
             "xsi:type=\"" +
             deps + "CompInstrReplWith_L01_i\"><model>m</model></ByIntchGrp></value>"},
        {"wrong class in a sequence", "<value xsi:type=\"" + deps +
                                          "DependencySet_L01_i\"><item xsi:type=\"" + j03 +
                                          "Dependency_J03_i\"/></value>"},
        {"wrong class in the int sequence", "<value xsi:type=\"" + j03 +
                                                "Dependency_J03_i\"><IndirectMember xsi:type=\"" +
                                                j03 + "CompMatrix_i\"/></value>"},
        {"wrong class in a dictionary", "<value xsi:type=\"" + rep +
                                            "MemberDict_i\"><entry><key>k</key><value xsi:type=\"" +
                                            j03 + "Component_J03_i\"/></entry></value>"},
        {"bad real in a matrix",
         "<value xsi:type=\"" + j03 + "CompMatrix_i\"><E_21>1,5</E_21></value>"},
        {"bad real in the box",
         "<value xsi:type=\"" + model + "BoundingBoxMatrix_i\"><B_00>nan(x)</B_00></value>"},
        {"bad bool",
         "<value xsi:type=\"" + model + "Model_L01_i\"><Verified>yes</Verified></value>"},
        {"bad discriminator",
         "<value xsi:type=\"" + deps + "CompInstruction_L01_i\"><discr>two</discr></value>"},
        {"bad inner discriminator",
         "<value xsi:type=\"" + deps +
             "CompInstruction_L01_i\"><discr>1</discr><Replace "
             "xsi:type=\"" +
             deps +
             "CompInstrReplace_L01_i\"><discr>9999999999</discr></Replace>"
             "</value>"},
        {"bad int status", "<value xsi:type=\"" + kNd +
                               "nd_refonly_state.RefOnlyStateRule_L01_i\"><Status>1.5"
                               "</Status></value>"},
        {"bad bool status",
         "<value xsi:type=\"" + rep + "SimpRepAction_J03_i\"><Status>2</Status></value>"},
    });
}

TEST_F(ModelSoap, DiscriminatorsOutsideTheirRangeKeepNoArmAtEachLevel) {
    const std::string deps = kNd + "ndmoddeps_l01.";
    // Unlike the word "two" above, these discriminators are well-formed ints and only select
    // nothing, so reading succeeds. Each body still carries an element for a genuine arm.
    const struct {
        std::string body;
        std::vector<std::string> trace;
    } cases[] = {
        {"<value xsi:type=\"" + deps +
             "CompInstruction_L01_i\"><discr>5</discr><Remove xsi:type=\"" + deps +
             "CompInstrRemove_L01_i\"/></value>",
         {"int discr 5"}},
        {"<value xsi:type=\"" + deps +
             "CompInstrAdd_L01_i\"><discr>-1</discr><Unplaced "
             "xsi:type=\"" +
             deps + "CompInstrAddUnplaced_L01_i\"/></value>",
         {"int discr -1"}},
        {"<value xsi:type=\"" + deps +
             "CompInstrReplace_L01_i\"><discr>4</discr><ByFamTab "
             "xsi:type=\"" +
             deps + "CompInstrReplWith_L01_i\"><model>x</model></ByFamTab></value>",
         {"int discr 4"}},
    };
    for (const auto& c : cases) {
        const std::string text = valueText(c.body);
        soaptest::recordMessage(text);
        const xany back = ser->readObject(text);
        // The number is kept as it came, even -1, while the arm sent with it leaves no line in the
        // trace.
        EXPECT_EQ(traceOf(back.toObject()), c.trace) << c.body;
    }
}
