// The model, dependency, simplified-representation and reference-only
// modules on the wire: content writer traces transcribed by hand from the
// modules' descriptions (never from the tables).
#include <gtest/gtest.h>

#include "ndtest/modelfixtures.h"
#include "ndtest/ndtrace.h"

using namespace ndtest;
using Lines = std::vector<std::string>;

namespace {

// Names only, as a descriptor lists them. The K01 model must show these six first and then its own
// field.
const Lines kDescriptorFields = {"Descriptor",   "Verified",   "Properties",
                                 "Dependencies", "Parameters", "FamTable"};

// The ten fields of the earlier dependency as dependencyJ03/L01 fill them.
const Lines kDependencyJ03Trace = {
    "object ToModelDescriptor ndmoddeps_j03::ModelDescriptor_J03",
    "string ToModelNameAsStored a",
    "string ToLibraryNameAsStored lib",
    "int DepType 1",
    "string Reason used",
    "int Flags 8",
    "int CompCount 2",
    "object Component ndmoddeps_j03::Component_J03",
    "sequence IndirectMember xintsequence 2",
    "object Parameters nd_parameter_j03::ParamSet_J03",
};

// Takes the first list by value, so the shared constants stay as they are and the caller gets an
// extended copy.
Lines concat(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(ModelTrace, ThreeGenerationsOfTheModelRecord) {
    auto deps = own<ND_ModelDependencies_J03>(
        new ND_ModelDependencies_J03_i(seqOf<ND_DependencySet_J03>({dependencyJ03("a")})));
    // The 1 is the Verified flag, which the trace shows as true.
    auto j03 = own<ND_Model_J03>(
        new ND_Model_J03_i(descriptorJ03("m"), 1, properties(4), deps, paramSet("p"), famTable()));
    // A trace line gives the kind, the field name and the value. For an object the value is just
    // its class, written module::Class without the _i of the implementation, and the object's own
    // fields are not followed. A nested record therefore needs a trace of its own.
    const Lines j03Trace = {
        "object Descriptor ndmoddeps_j03::ModelDescriptor_J03",
        "bool Verified true",
        "object Properties nd_modelprop_j03::ModelProperties_J03",
        "object Dependencies ndmoddeps_j03::ModelDependencies_J03",
        "object Parameters nd_parameter_j03::ParamSet_J03",
        "object FamTable nd_famtable_j03::FamilyTable_J03",
    };
    EXPECT_EQ(traceOf(xAsObject(j03.get())), j03Trace);

    // Same values as before, with the added DesignatedItems left null.
    auto k01 = own<ND_Model_K01>(new ND_Model_K01_i(descriptorJ03("m"), 1, properties(4), deps,
                                                    paramSet("p"), famTable(), {}));
    // A null object still gets its line, so the number of lines depends on the class and not on
    // which fields are filled.
    EXPECT_EQ(traceOf(xAsObject(k01.get())), concat(j03Trace, {"object DesignatedItems null"}));
    EXPECT_EQ(descriptorFields(getS11nRtti_Model_K01()),
              concat(kDescriptorFields, {"DesignatedItems"}));
    // The derived class is the earlier one too.
    EXPECT_NE(ND_Model_J03::cast(xAsObject(k01.get())), nullptr);

    // Differs from the earlier trace in the class of Dependencies, which is now the L01 record,
    // and in the two fields at the end.
    auto l01 = modelL01("m");
    EXPECT_EQ(traceOf(xAsObject(l01.get())),
              (Lines{
                  "object Descriptor ndmoddeps_j03::ModelDescriptor_J03",
                  "bool Verified true",
                  "object Properties nd_modelprop_j03::ModelProperties_J03",
                  "object Dependencies ndmoddeps_l01::ModelDependencies_L01",
                  "object Parameters nd_parameter_j03::ParamSet_J03",
                  "object FamTable nd_famtable_j03::FamilyTable_J03",
                  "object DesignatedItems nd_designate_k01::DesignateData_K01",
                  "object BoundingBox ndmodel_l01::BoundingBoxMatrix",
              }));
    // Its own class: not an earlier model.
    EXPECT_EQ(ND_Model_J03::softcast(xAsObject(l01.get())), nullptr);
}

TEST(ModelTrace, DependenciesAndTheirRecords) {
    // All ten lines come from the fixture's fixed values; only the stored model name follows the
    // argument.
    auto j03 = dependencyJ03("a");
    EXPECT_EQ(traceOf(xAsObject(j03.get())), kDependencyJ03Trace);
    // A null sequence is written as null with count 0, which keeps it apart from an empty one,
    // where the class name stands before the 0.
    auto none = own<ND_ModelDependencies_J03>(
        new ND_ModelDependencies_J03_i(xrchandle<ND_DependencySet_J03>()));
    EXPECT_EQ(traceOf(xAsObject(none.get())), (Lines{"sequence Dependencies null 0"}));
    // Elements have no field name, so the trace puts a dash in its place. The null element is
    // written as well, and the record below counts it: two elements, not one.
    auto set = seqOf<ND_DependencySet_L01>({dependencyL01("a", {}), {}});
    EXPECT_EQ(traceOf(xAsObject(set.get())),
              (Lines{"object - ndmoddeps_l01::Dependency_L01", "object - null"}));
    auto l01deps = own<ND_ModelDependencies_L01>(new ND_ModelDependencies_L01_i(set));
    EXPECT_EQ(traceOf(xAsObject(l01deps.get())),
              (Lines{"sequence Dependencies ndmoddeps_l01::DependencySet_L01 2"}));
}

TEST(ModelTrace, LaterDependencyWritesTheEarlierFieldsThenItsInstruction) {
    // Each discriminator of the outer union: Add and Replace are unions, the
    // three others empty objects; 7 selects nothing.
    const struct {
        // Both rows expect the same last line, because the dependency names only the union's
        // class; which arm is selected shows up only when the union itself is traced.
        int discr;
        const char* last;
    } cases[] = {
        {0, "union CompInstruction ndmoddeps_l01::CompInstruction_L01"},
        {2, "union CompInstruction ndmoddeps_l01::CompInstruction_L01"},
    };
    for (const auto& c : cases) {
        auto dep = dependencyL01("a", instruction(c.discr));
        EXPECT_EQ(traceOf(xAsObject(dep.get())), concat(kDependencyJ03Trace, {c.last}));
    }
    // Without an instruction the line stays and reads null, after the ten unchanged earlier
    // fields.
    auto bare = dependencyL01("a", {});
    EXPECT_EQ(traceOf(xAsObject(bare.get())),
              concat(kDependencyJ03Trace, {"union CompInstruction null"}));
    // The descriptor must agree with the writer: the ten inherited names in their order and then
    // the one added here.
    EXPECT_EQ(descriptorFields(getS11nRtti_Dependency_L01()),
              (Lines{"ToModelDescriptor", "ToModelNameAsStored", "ToLibraryNameAsStored", "DepType",
                     "Reason", "Flags", "CompCount", "Component", "IndirectMember", "Parameters",
                     "CompInstruction"}));
}

TEST(ModelTrace, InstructionUnionsWriteDiscrAndTheSelectedArm) {
    const struct {
        // The fixture functions return temporary handles that end with their initialiser. This
        // handle keeps its own hold on the object, so the value is still alive when the loop
        // reaches it.
        xrchandle<xobject> value;
        Lines trace;
    } cases[] = {
        {xrchandle<xobject>(xAsObject(instruction(0, 1).get())),
         {"int discr 0", "union Add ndmoddeps_l01::CompInstrAdd_L01"}},
        {xrchandle<xobject>(xAsObject(instruction(1, 0).get())),
         {"int discr 1", "union Replace ndmoddeps_l01::CompInstrReplace_L01"}},
        {xrchandle<xobject>(xAsObject(instruction(2).get())),
         {"int discr 2", "object Remove ndmoddeps_l01::CompInstrRemove_L01"}},
        {xrchandle<xobject>(xAsObject(instruction(3).get())),
         {"int discr 3", "object Suppress ndmoddeps_l01::CompInstrSuppress_L01"}},
        {xrchandle<xobject>(xAsObject(instruction(4).get())),
         {"int discr 4", "object Resume ndmoddeps_l01::CompInstrResume_L01"}},
        {xrchandle<xobject>(xAsObject(instruction(7).get())), {"int discr 7"}},
        {xrchandle<xobject>(xAsObject(instruction(-1).get())), {"int discr -1"}},
        {xrchandle<xobject>(xAsObject(addInstr(0).get())),
         {"int discr 0", "object Unplaced ndmoddeps_l01::CompInstrAddUnplaced_L01"}},
        {xrchandle<xobject>(xAsObject(addInstr(1).get())),
         {"int discr 1", "object Packaged ndmoddeps_l01::CompInstrAddPackaged_L01"}},
        {xrchandle<xobject>(xAsObject(addInstr(2).get())),
         {"int discr 2", "object Matching ndmoddeps_l01::CompInstrAddMatching_L01"}},
        {xrchandle<xobject>(xAsObject(addInstr(3).get())), {"int discr 3"}},
        {xrchandle<xobject>(xAsObject(replaceInstr(0).get())),
         {"int discr 0", "object Automatic ndmoddeps_l01::CompInstrReplWith_L01"}},
        {xrchandle<xobject>(xAsObject(replaceInstr(1).get())),
         {"int discr 1", "object ByFamTab ndmoddeps_l01::CompInstrReplWith_L01"}},
        {xrchandle<xobject>(xAsObject(replaceInstr(2).get())),
         {"int discr 2", "object ByIntchGrp ndmoddeps_l01::CompInstrReplByIntchGrp_L01"}},
        {xrchandle<xobject>(xAsObject(replaceInstr(3).get())),
         {"int discr 3", "object ByLayout ndmoddeps_l01::CompInstrReplByLayout_L01"}},
        {xrchandle<xobject>(xAsObject(replaceInstr(4).get())), {"int discr 4"}},
    };
    // Each expected trace has at least the discr line, since the discriminator is written even
    // when it selects nothing, as with 7 or -1; the failure text can therefore use the first line
    // to point to the row.
    for (const auto& c : cases)
        EXPECT_EQ(traceOf(c.value.get()), c.trace) << c.trace[0] << " " << c.trace.size();
}

TEST(ModelTrace, ArmsWithoutFieldsWriteNothingAndReplacementsTheirModelFirst) {
    // The list holds raw pointers to objects made before the first turn of the loop.
    for (xobject* arm :
         {xAsObject(new ND_CompInstrAddUnplaced_L01_i()),
          xAsObject(new ND_CompInstrAddPackaged_L01_i()), xAsObject(new ND_CompInstrRemove_L01_i()),
          xAsObject(new ND_CompInstrSuppress_L01_i()), xAsObject(new ND_CompInstrResume_L01_i())}) {
        // Takes the new object over, so it is released at the end of its turn and stays valid for
        // the two checks.
        xrchandle<xobject> held(arm);
        EXPECT_TRUE(traceOf(arm).empty()) << classOf(arm);
        // Goes from the object's run-time type to its descriptor instead of calling a getter by
        // name, so the five classes can share one loop.
        EXPECT_TRUE(descriptorFields(cipS11nRttiFindByRtti(arm->giveRtti())).empty());
    }
    // The inherited model must come before the field the class adds, here group and in the next
    // case layout.
    auto grp = replaceInstr(2)->getByIntchGrp();
    EXPECT_EQ(traceOf(xAsObject(grp.get())), (Lines{"string model m", "string group g"}));
    auto lay = replaceInstr(3)->getByLayout();
    EXPECT_EQ(traceOf(xAsObject(lay.get())), (Lines{"string model m", "string layout lay"}));
    auto match = addInstr(2)->getMatching();
    EXPECT_EQ(traceOf(xAsObject(match.get())),
              (Lines{"string SourceInterface src", "string TargetInterface dst"}));
}

TEST(ModelTrace, MatricesAreNamedRealsRowByRow) {
    // With base 0 a cell is its row plus a tenth of its column: E_21 is 2 + 0.1 = 2.1 and E_30 is
    // 3. Twelve different values make a swapped row or column visible. Whole numbers appear
    // without a decimal point.
    auto m = compMatrix(0);
    EXPECT_EQ(traceOf(xAsObject(m.get())),
              (Lines{"real E_00 0", "real E_01 0.1", "real E_02 0.2", "real E_10 1",
                     "real E_11 1.1", "real E_12 1.2", "real E_20 2", "real E_21 2.1",
                     "real E_22 2.2", "real E_30 3", "real E_31 3.1", "real E_32 3.2"}));
    // Two rows of three, with a fraction only in the last cell.
    auto b = box();
    EXPECT_EQ(traceOf(xAsObject(b.get())), (Lines{"real B_00 -1", "real B_01 -2", "real B_02 -3",
                                                  "real B_10 1", "real B_11 2", "real B_12 3.5"}));
    // The fixture derives Number from the id, 100 + 7 = 107, so that the two ints side by side
    // cannot be mistaken for each other. The matrix and the reference control appear as classes
    // only.
    auto c = component(7, "c7");
    EXPECT_EQ(
        traceOf(xAsObject(c.get())),
        (Lines{"int Id 7", "int Number 107", "int RevNum 2",
               "object ReferenceControl nd_modelprop_j03::ReferenceControl_J03", "string Name c7",
               "object Matrix ndmoddeps_j03::CompMatrix", "bool Changed true", "int LayerIdx 4"}));
    // The second argument ends up in RevNum, the last line of the trace.
    auto d = descriptorJ03("m", 9);
    EXPECT_EQ(traceOf(xAsObject(d.get())),
              (Lines{"string Name m", "string LibraryName lib", "string Type prt",
                     "string SubType std", "int RevNum 9"}));
}

TEST(SimpRepTrace, ActionsRulesAndIntSequences) {
    // The three arguments are Type, Rep and Status, and a Status of 0 is written as false.
    auto a03 = own<ND_SimpRepAction_J03>(new ND_SimpRepAction_J03_i(1, 2, 0));
    EXPECT_EQ(traceOf(xAsObject(a03.get())),
              (Lines{"int Type 1", "int Rep 2", "bool Status false"}));
    // A sequence line ends with the number of elements, here 3; the ints themselves are not
    // listed.
    auto rule03 = own<ND_SimpRepRule_J03>(new ND_SimpRepRule_J03_i(ints({1, 2, 3}), a03));
    EXPECT_EQ(traceOf(xAsObject(rule03.get())),
              (Lines{"sequence RefDesignator xintsequence 3",
                     "object Action nd_simprep_j03::SimpRepAction_J03"}));

    // The fixture makes two rules on purpose: the first has every part, the second leaves out what
    // may be missing.
    auto rep = simpRepL01("light");
    auto rules = rep->getRules();
    EXPECT_EQ(traceOf(xAsObject(rules->get(0).get())),
              (Lines{"sequence RefDesignator xintsequence 3",
                     "object Action nd_simprep_l01::SimpRepAction_L01",
                     "sequence SubstIdTab xintsequence 1",
                     "object Substitute nd_simprep_global_l01::SubstituteStruct_L01", "int SetBy 1",
                     "int Attrs 6"}));
    // Shows empty and null side by side: RefDesignator is a sequence without elements, so its
    // class stands before the 0, while SubstIdTab is no sequence at all and reads null 0.
    EXPECT_EQ(
        traceOf(xAsObject(rules->get(1).get())),
        (Lines{"sequence RefDesignator xintsequence 0",
               "object Action nd_simprep_l01::SimpRepAction_L01", "sequence SubstIdTab null 0",
               "object Substitute null", "int SetBy 0", "int Attrs 0"}));
    // The later action has two fields; the Status of the J03 one is gone.
    EXPECT_EQ(traceOf(xAsObject(rules->get(0)->getAction().get())),
              (Lines{"int Type 2", "int Rep 5"}));
    // The name given to simpRepL01 also lands in the substitute's StateName, not only in
    // SimpRepName.
    EXPECT_EQ(traceOf(xAsObject(rules->get(0)->getSubstitute().get())),
              (Lines{"int StateId 4", "int Type 1", "string StateName light"}));
    EXPECT_EQ(
        traceOf(xAsObject(rep.get())),
        (Lines{"sequence Rules nd_simprep_l01::SimpRepRuleArray_L01 2", "string SimpRepName light",
               "int SimpRepId 3", "int GenAttrs 1", "int AppAttrs 2"}));
    // The same representation stands twice in the sequence and counts twice; sharing an object
    // does not merge the entries.
    auto all = own<ND_SimpRepArray_L01>(
        new ND_SimpRepArray_L01_i(seqOf<ND_SimpRepSeq_L01>({rep, rep}), 3));
    EXPECT_EQ(
        traceOf(xAsObject(all.get())),
        (Lines{"sequence SimpRepsArray nd_simprep_l01::SimpRepSeq_L01 2", "int MasterRepId 3"}));
}

TEST(SimpRepTrace, MemberDictionaryCountsOnlyTheSlotsWithAKey) {
    using Dict = HoleyDict<ND_MemberDict, xrchandle<ND_Member_J03>>;
    auto member = own<ND_Member_J03>(
        new ND_Member_J03_i(descriptorJ03("m"), properties(1), component(3, "c3")));
    EXPECT_EQ(traceOf(xAsObject(member.get())),
              (Lines{"object ModelDescriptor ndmoddeps_j03::ModelDescriptor_J03",
                     "object ModelProps nd_modelprop_j03::ModelProperties_J03",
                     "object Component ndmoddeps_j03::Component_J03"}));
    // Three slots, all with a member, but the middle one has no key.
    xrchandle<ND_MemberDict> dict(
        new Dict({{"1.2", member, true}, {nullptr, member, true}, {"4", member, true}}));
    // Each entry that is written takes four lines: begin, key, value, end. Three slots give eight
    // lines, so the one without a key is passed over although it has a value.
    EXPECT_EQ(traceOf(xAsObject(dict.get())),
              (Lines{"begin", "string key 1.2", "object value nd_simprep_j03::Member_J03", "end",
                     "begin", "string key 4", "object value nd_simprep_j03::Member_J03", "end"}));
    auto rule = own<ND_SimpRepRule_J03>(new ND_SimpRepRule_J03_i(
        ints({1}), own<ND_SimpRepAction_J03>(new ND_SimpRepAction_J03_i(1, 1, 1))));
    auto rep = own<ND_SimpRep_J03>(new ND_SimpRep_J03_i(seqOf<ND_SimpRepRuleArray>({rule}), dict));
    // The count must be 2 and not 3: it is announced ahead of the entries, and a count taken from
    // all slots would promise an entry that never follows.
    EXPECT_EQ(traceOf(xAsObject(rep.get())),
              (Lines{"sequence Rules nd_simprep_j03::SimpRepRuleArray 1",
                     "dictionary RefDesig_Comp_Map nd_simprep_j03::MemberDict 2"}));
    // An empty dictionary writes nothing, not even a begin and end pair.
    xrchandle<ND_MemberDict> empty(ND_MemberDict::create());
    EXPECT_TRUE(traceOf(xAsObject(empty.get())).empty());
    // A missing dictionary is written like a missing sequence, as null with count 0.
    auto bare = own<ND_SimpRep_J03>(new ND_SimpRep_J03_i({}, {}));
    EXPECT_EQ(traceOf(xAsObject(bare.get())),
              (Lines{"sequence Rules null 0", "dictionary RefDesig_Comp_Map null 0"}));
}

TEST(SimpRepTrace, ReferenceOnlyStates) {
    // Status is an int in this record, so 3 is a valid value and is written as a number.
    auto rule = own<ND_RefOnlyStateRule_L01>(new ND_RefOnlyStateRule_L01_i(ints({2, 7}), 3));
    EXPECT_EQ(traceOf(xAsObject(rule.get())),
              (Lines{"sequence RefDesignator xintsequence 2", "int Status 3"}));
    // The numbers 5, 6 and 7 differ so that an exchange of RefOnlyStateId, GenAttrs and AppAttrs
    // would show.
    auto state = own<ND_RefOnlyState_L01>(new ND_RefOnlyState_L01_i(
        seqOf<ND_RefOnlyStateRuleArray_L01>({rule}), xstring("ro"), 5, 6, 7));
    EXPECT_EQ(traceOf(xAsObject(state.get())),
              (Lines{"sequence Rules nd_refonly_state::RefOnlyStateRuleArray_L01 1",
                     "string RefOnlyStateName ro", "int RefOnlyStateId 5", "int GenAttrs 6",
                     "int AppAttrs 7"}));
    // The outer record has a single field, so its whole trace is one line with the class and
    // length of the sequence.
    auto all = own<ND_RefOnlyStateArray_L01>(
        new ND_RefOnlyStateArray_L01_i(seqOf<ND_RefOnlyStateSeq_L01>({state})));
    EXPECT_EQ(traceOf(xAsObject(all.get())),
              (Lines{"sequence RefOnlyStatesArray nd_refonly_state::RefOnlyStateSeq_L01 1"}));
}
