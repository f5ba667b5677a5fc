// The classes of ndpobject_j01 against a table written out by hand: type
// names, kinds, fields with their types, in order; the getter order of
// ND_Dependency_J01; the descriptors in the type map before any call.
#include <cstddef>
#include <cstring>

#include "ndmodel_support.h"

namespace {

// One expected field. Both strings are compared as text against the descriptor attribute at the
// same position, so a row's fields have to stand in the descriptor's order.
struct GoldenField {
    const char* name;
    const char* type;  // the field type's descriptor name
};

// One expected type. The kind decides which of the last two members a test reads: a struct or
// union row fills the fields and leaves the element null, a collection row does the reverse.
struct GoldenType {
    const char* name;
    xrttikind kind;
    std::vector<GoldenField> fields;  // structs and unions
    const char* element;              // sequences and dictionaries
};

// The table is built on the first call and then shared by the tests that walk it. The order of the
// rows is free, because each type is looked up by name; the order of fields inside a row is part
// of what is checked.
const std::vector<GoldenType>& golden() {
    static const std::vector<GoldenType> table = {
        {"ndpobject_j01::Model_J01",
         xrttikind::Struct,
         {{"Descriptor", "ndpobject_j01::ModelDescriptor_J01"},
          {"Parameters", "ndpobject_j01::ModelParameters_J01"},
          {"Dependencies", "ndpobject_j01::ModelDependencies_J01"},
          {"FamilyTable", "ndpobject_j01::ModelFamilyTable_J01"},
          {"RevNum", "int"}},
         nullptr},
        {"ndpobject_j01::ModelDescriptor_J01",
         xrttikind::Struct,
         {{"Name", "string"}, {"LibraryName", "string"}, {"Type", "string"}, {"SubType", "string"}},
         nullptr},
        {"ndpobject_j01::ParamValue_J01",
         xrttikind::Union,
         {{"StringValue", "string"},
          {"IntValue", "int"},
          {"BoolValue", "bool"},
          {"DoubleValue", "real"},
          {"DateValue", "string"}},
         nullptr},
        {"ndpobject_j01::Parameter_J01",
         xrttikind::Struct,
         {{"Name", "string"},
          {"Value", "ndpobject_j01::ParamValue_J01"},
          {"IsReadOnlyInKadrix", "bool"},
          {"IsReadOnlyInDB", "bool"},
          {"IsSystemParameter", "bool"}},
         nullptr},
        {"ndpobject_j01::ParameterDict", xrttikind::Dictionary, {}, "ndpobject_j01::Parameter_J01"},
        {"ndpobject_j01::ModelParameters_J01",
         xrttikind::Struct,
         {{"Parameters", "ndpobject_j01::ParameterDict"}},
         nullptr},
        {"ndpobject_j01::Dependency_J01",
         xrttikind::Struct,
         {{"ToModelDescriptor", "ndpobject_j01::ModelDescriptor_J01"},
          {"ToModelNameAsStored", "string"},
          {"ToLibraryNameAsStored", "string"},
          {"ComponentId", "int"},
          {"ComponentName", "string"},
          {"DepType", "int"},
          {"Count", "int"},
          {"Parameters", "ndpobject_j01::ParameterDict"},
          {"Reason", "string"}},
         nullptr},
        {"ndpobject_j01::DependencySet", xrttikind::Sequence, {}, "ndpobject_j01::Dependency_J01"},
        {"ndpobject_j01::ModelDependencies_J01",
         xrttikind::Struct,
         {{"Dependencies", "ndpobject_j01::DependencySet"}},
         nullptr},
        {"ndpobject_j01::GenericInstanceRelationship_J01",
         xrttikind::Struct,
         {{"InstanceName", "string"},
          {"InstanceNameAsStored", "string"},
          {"Instance", "ndpobject_j01::Model_J01"}},
         nullptr},
        {"ndpobject_j01::InstanceRelationshipSet",
         xrttikind::Sequence,
         {},
         "ndpobject_j01::GenericInstanceRelationship_J01"},
        {"ndpobject_j01::ModelFamilyTable_J01",
         xrttikind::Struct,
         {{"InstanceRels", "ndpobject_j01::InstanceRelationshipSet"}},
         nullptr},
    };
    return table;
}

// The byte offset of a virtual function's slot in its class's table (the
// Itanium C++ ABI keeps it, plus one, in the member pointer).
template <class F>
std::ptrdiff_t slotOf(F f) {
    // The bytes are read as two words: the function word, then the adjustment of the object
    // pointer. On an ABI with another layout the build stops here instead of yielding meaningless
    // offsets.
    static_assert(sizeof(F) == 2 * sizeof(std::ptrdiff_t));
    std::ptrdiff_t raw[2];
    // A member pointer cannot be cast to an integer, so its bytes are copied out.
    std::memcpy(raw, &f, sizeof f);
    // For a virtual function the first word is the slot's offset plus one, hence odd; a
    // non-virtual one holds a code address there. With 8-byte pointers, the slot at index 3 is
    // stored as 25 and comes back as 24.
    EXPECT_EQ(raw[0] & 1, 1) << "not a virtual function";
    return raw[0] - 1;
}

}  // namespace

// This test should stay ahead of the others in the file: ClassesAnswerTheirOwnDescriptors calls
// getClassRtti(), and GoogleTest by default runs a suite in the order of definition. EXPECT keeps
// the loop going, so one run reports all missing names.
TEST(NdGolden, EveryTypeIsInTheTypeMapBeforeAnyCall) {
    // Looked up by name only: no class of the module is touched first.
    for (const GoldenType& g : golden())
        EXPECT_NE(cipRttiFindInMap(g.name), nullptr) << g.name;
}

// Goes from the type name through the type map to the descriptor, then compares the part that
// belongs to the row's kind. Type references are compared by descriptor name, so a field bound to
// a wrong type shows up even when its own name is right.
TEST(NdGolden, DescriptorsMatchTheModuleTable) {
    for (const GoldenType& g : golden()) {
        // Puts the type's name into the failure messages of this round; most checks below do not
        // print it themselves.
        SCOPED_TRACE(g.name);
        xrtti* desc = cipRttiFindInMap(g.name);
        // ASSERT leaves the test here because the pointer is used right after; the remaining rows
        // are then not checked.
        ASSERT_NE(desc, nullptr);
        EXPECT_EQ(desc->getKind(), g.kind);
        if (g.kind == xrttikind::Struct || g.kind == xrttikind::Union) {
            // Structs and unions share the record interface, so one branch reads the attributes of
            // both.
            auto* rec = static_cast<xrttirecord*>(xrttiobject::cast(desc));
            // The loop below runs to the descriptor's count but also indexes the row's fields.
            // Equal counts keep that index in range, which is why a difference ends the test.
            ASSERT_EQ(rec->getAttributeCount(), static_cast<int>(g.fields.size()));
            for (int i = 0; i < rec->getAttributeCount(); ++i) {
                EXPECT_STREQ(rec->getAttribute(i)->getName(), g.fields[i].name);
                EXPECT_STREQ(rec->getAttribute(i)->getType()->getName(), g.fields[i].type)
                    << g.fields[i].name;
            }
            // The types of this module derive from no other reflected type. A base added to one of
            // them would fail here even with its own fields unchanged.
            EXPECT_EQ(xrttiobject::cast(desc)->getBaseCount(), 0);
        } else if (g.kind == xrttikind::Sequence) {
            EXPECT_STREQ(xrttisequence::cast(desc)->getElementType()->getName(), g.element);
        } else {
            // Dictionary is the one kind left in the table at this point, so a row of a new kind
            // would need a branch of its own.
            EXPECT_STREQ(xrttidictionary::cast(desc)->getValueType()->getName(), g.element);
        }
    }
}

// Ties the two ways to a descriptor together: the class's own getClassRtti() and the look-up by
// name.
TEST(NdGolden, ClassesAnswerTheirOwnDescriptors) {
    const std::vector<std::pair<xrttiobject*, const char*>> classes = {
        {ND_Model_J01::getClassRtti(), "ndpobject_j01::Model_J01"},
        {ND_ModelDescriptor_J01::getClassRtti(), "ndpobject_j01::ModelDescriptor_J01"},
        {ND_ParamValue_J01::getClassRtti(), "ndpobject_j01::ParamValue_J01"},
        {ND_Parameter_J01::getClassRtti(), "ndpobject_j01::Parameter_J01"},
        {ND_ParameterDict::getClassRtti(), "ndpobject_j01::ParameterDict"},
        {ND_ModelParameters_J01::getClassRtti(), "ndpobject_j01::ModelParameters_J01"},
        {ND_Dependency_J01::getClassRtti(), "ndpobject_j01::Dependency_J01"},
        {ND_DependencySet::getClassRtti(), "ndpobject_j01::DependencySet"},
        {ND_ModelDependencies_J01::getClassRtti(), "ndpobject_j01::ModelDependencies_J01"},
        {ND_GenericInstanceRelationship_J01::getClassRtti(),
         "ndpobject_j01::GenericInstanceRelationship_J01"},
        {ND_InstanceRelationshipSet::getClassRtti(), "ndpobject_j01::InstanceRelationshipSet"},
        {ND_ModelFamilyTable_J01::getClassRtti(), "ndpobject_j01::ModelFamilyTable_J01"},
    };
    for (const auto& [desc, name] : classes) {
        // Compares addresses, not contents: a second descriptor with the same name and fields
        // would still fail.
        EXPECT_EQ(desc, cipRttiFindInMap(name)) << name;
        // Catches a descriptor that is entered in the map under one name but carries another.
        EXPECT_STREQ(desc->getName(), name);
    }
}

// Calls through an interface pick a virtual function by its slot, so code built against one getter
// order calls the wrong function when the order changes. This test pins the order.
TEST(NdGolden, DependencyGettersSitInTheirSlotOrder) {
    using D = ND_Dependency_J01;
    // The expected order, written by hand. The nine getIs... getters between getDepType and
    // getCount have no field in the golden table, so the field checks above would not notice them
    // moving.
    const std::vector<std::ptrdiff_t> slots = {
        slotOf(&D::getToModelDescriptor),
        slotOf(&D::getToModelNameAsStored),
        slotOf(&D::getToLibraryNameAsStored),
        slotOf(&D::getComponentId),
        slotOf(&D::getComponentName),
        slotOf(&D::getDepType),
        slotOf(&D::getIsRequiredDependency),
        slotOf(&D::getIsDummyDependency),
        slotOf(&D::getIsInstDummyDependency),
        slotOf(&D::getIsMemberDependency),
        slotOf(&D::getIsBOMMemberDependency),
        slotOf(&D::getIsSuppressed),
        slotOf(&D::getIsUnplaced),
        slotOf(&D::getIsGeneric),
        slotOf(&D::getIsInterchange),
        slotOf(&D::getCount),
        slotOf(&D::getParameters),
        slotOf(&D::getReason),
    };
    // Checks distances between neighbours, so the first getter may sit at any slot. With 8-byte
    // pointers each step has to be 8; a virtual function inserted between two of these getters
    // makes it 16, and a swapped pair makes a step negative.
    for (std::size_t i = 1; i < slots.size(); ++i)
        EXPECT_EQ(slots[i] - slots[i - 1], static_cast<std::ptrdiff_t>(sizeof(void*)))
            << "getter " << i;
}
