// The model classes of ndpobject_j01: casts, objects created for the wire,
// field setters and getters by kind, the field constructors' argument orders,
// the union's discriminator and the derived flags of a dependency.
#include "ndmodel/deptype.h"
#include "ndmodel_support.h"

namespace {

// The object _s11n_create answered, as an xobject.
template <class Impl>
xobject* viewAs(void* p) {
    // A void pointer carries no type and the cast is unchecked, so Impl must be the very class
    // whose _s11n_create made p.
    return xAsObject(static_cast<Impl*>(p));
}

// One class of the module: its cast functions and a fresh object of it.
struct ClassRow {
    // Qualified name, compared both with the object's own type name and with the name a failed
    // cast reports.
    const char* name;
    // Raises a mismatch for an object of another class.
    std::function<void*(xobject*)> cast;
    // Answers null for an object of another class instead of raising.
    std::function<void*(xobject*)> softcast;
    std::function<xobject*()> make;  // a new object, not yet attached
};

// Builds one row from a class name: #Class becomes text and joins the literal before it, so
// Model_J01 gives "ndpobject_j01::Model_J01". Results are widened to void* so that rows of
// unrelated classes share one function type.
#define ND_ROW(Class, make)                                                              \
    ClassRow {                                                                           \
        "ndpobject_j01::" #Class,                                                        \
            [](xobject* o) { return static_cast<void*>(ND_##Class::cast(o)); },          \
            [](xobject* o) { return static_cast<void*>(ND_##Class::softcast(o)); }, make \
    }
// Structs and the union are made through the implementation class, the one with the _i suffix, by
// the same entry the wire uses.
#define ND_STRUCT(Class) \
    ND_ROW(Class, [] { return viewAs<ND_##Class##_i>(ND_##Class##_i::_s11n_create(nullptr)); })
// Collections are made through create() of the interface class, so they need no viewAs.
#define ND_COLL(Class) ND_ROW(Class, [] { return xAsObject(ND_##Class::create()); })

std::vector<ClassRow> classRows() {
    return {
        ND_STRUCT(Model_J01),
        ND_STRUCT(ModelDescriptor_J01),
        ND_STRUCT(ParamValue_J01),
        ND_STRUCT(Parameter_J01),
        ND_COLL(ParameterDict),
        ND_STRUCT(ModelParameters_J01),
        ND_STRUCT(Dependency_J01),
        ND_COLL(DependencySet),
        ND_STRUCT(ModelDependencies_J01),
        ND_STRUCT(GenericInstanceRelationship_J01),
        ND_COLL(InstanceRelationshipSet),
        ND_STRUCT(ModelFamilyTable_J01),
    };
}

}  // namespace

// Casts an object of every listed class to every listed class. With 12 rows that is 144 pairs: the
// 12 on the diagonal must succeed, and the other 132 must be refused by both kinds of cast.
TEST(NdClasses, CastMatrix) {
    const auto rows = classRows();
    std::vector<xrchandle<xobject>> objects;
    // Each handle becomes the sole owner of its object, which is why the reference count is
    // expected to be 1 after a refused cast. Objects and rows share their index.
    for (const ClassRow& r : rows)
        objects.emplace_back(r.make());
    for (std::size_t t = 0; t < rows.size(); ++t) {
        const ClassRow& target = rows[t];
        SCOPED_TRACE(target.name);
        // Null and the placeholder pass unchanged.
        EXPECT_EQ(target.cast(nullptr), nullptr);
        EXPECT_EQ(target.cast(xUninitObject()), static_cast<void*>(xUninitObject()));
        EXPECT_EQ(target.softcast(xUninitObject()), static_cast<void*>(xUninitObject()));
        for (std::size_t o = 0; o < rows.size(); ++o) {
            xobject* obj = objects[o].get();
            if (o == t) {
                // The two casts must agree on the address, not merely both succeed.
                void* p = target.cast(obj);
                ASSERT_NE(p, nullptr);
                EXPECT_EQ(target.softcast(obj), p);
                EXPECT_STREQ(obj->getCipTypeName(), target.name);
                continue;
            }
            EXPECT_EQ(target.softcast(obj), nullptr) << rows[o].name;
            // The error must name the class that was asked for, not the class of the object.
            const Raised r = raisedBy([&] { target.cast(obj); });
            EXPECT_EQ(r.type, "mismatch") << rows[o].name;
            EXPECT_EQ(r.typeName, target.name) << rows[o].name;
            // The refused object stays with its owner.
            EXPECT_EQ(obj->getRefCount(), 1);
        }
    }
}

// A cast that wrapped its argument in a temporary handle before refusing it would raise the count
// from nothing and drop it again, freeing the object. The object here has no handle yet, so that
// would show.
TEST(NdClasses, CastOfAnObjectNobodyCountsRaisesWithoutFreeingIt) {
    auto* loose = new ND_ModelDescriptor_J01_i("n", "t", "s", xstring("l"));
    const Raised r = raisedBy([&] { ND_Model_J01::cast(xAsObject(loose)); });
    EXPECT_EQ(r.type, "mismatch");
    EXPECT_EQ(r.typeName, "ndpobject_j01::Model_J01");
    xrchandle<ND_ModelDescriptor_J01> owner(loose);  // still alive: now counted and freed
    EXPECT_EQ(owner->getRefCount(), 1);
}

// An object created for the wire starts with its fields null, so a field that never arrives reads
// as null and not as zero or an empty string.
TEST(NdClasses, CreatedForTheWireEveryFieldIsNull) {
    const std::vector<std::pair<xobject*, std::vector<const char*>>> cases = {
        {viewAs<ND_Model_J01_i>(ND_Model_J01_i::_s11n_create(nullptr)),
         {"Descriptor", "Parameters", "Dependencies", "FamilyTable", "RevNum"}},
        {viewAs<ND_ModelDescriptor_J01_i>(ND_ModelDescriptor_J01_i::_s11n_create(nullptr)),
         {"Name", "LibraryName", "Type", "SubType"}},
        {viewAs<ND_Parameter_J01_i>(ND_Parameter_J01_i::_s11n_create(nullptr)),
         {"Name", "Value", "IsReadOnlyInKadrix", "IsReadOnlyInDB", "IsSystemParameter"}},
        {viewAs<ND_ModelParameters_J01_i>(ND_ModelParameters_J01_i::_s11n_create(nullptr)),
         {"Parameters"}},
        {viewAs<ND_Dependency_J01_i>(ND_Dependency_J01_i::_s11n_create(nullptr)),
         {"ToModelDescriptor", "ToModelNameAsStored", "ToLibraryNameAsStored", "ComponentId",
          "ComponentName", "DepType", "Count", "Parameters", "Reason"}},
        {viewAs<ND_ModelDependencies_J01_i>(ND_ModelDependencies_J01_i::_s11n_create(nullptr)),
         {"Dependencies"}},
        {viewAs<ND_GenericInstanceRelationship_J01_i>(
             ND_GenericInstanceRelationship_J01_i::_s11n_create(nullptr)),
         {"InstanceName", "InstanceNameAsStored", "Instance"}},
        {viewAs<ND_ModelFamilyTable_J01_i>(ND_ModelFamilyTable_J01_i::_s11n_create(nullptr)),
         {"InstanceRels"}},
        {viewAs<ND_ParamValue_J01_i>(ND_ParamValue_J01_i::_s11n_create(nullptr)),
         {"StringValue", "IntValue", "BoolValue", "DoubleValue", "DateValue"}},
    };
    // Checks each object by reflection first; the typed getters follow after the loop.
    for (const auto& [obj, fields] : cases) {
        // Takes over the raw pointer from the table, so the object is released at the end of this
        // pass.
        xrchandle<xobject> hold(obj);
        SCOPED_TRACE(obj->getCipTypeName());
        // Comparing the number of attributes makes a field that was added to a class but not to
        // the table fail here.
        EXPECT_EQ(attrNames(obj->giveRtti()).size(), fields.size());
        for (const char* f : fields)
            EXPECT_TRUE(readAttr(obj, f).isNull()) << f;
    }
    xrchandle<ND_Dependency_J01> dep(
        static_cast<ND_Dependency_J01_i*>(ND_Dependency_J01_i::_s11n_create(nullptr)));
    // Plain integers have no separate null state, so the typed getters answer the sentinel
    // XINT_NULL.
    EXPECT_EQ(dep->getComponentId(), XINT_NULL);
    EXPECT_EQ(dep->getDepType(), XINT_NULL);
    EXPECT_EQ(dep->getCount(), XINT_NULL);
    EXPECT_TRUE(dep->getReason().isNull());
    EXPECT_EQ(dep->getToModelDescriptor().get(), nullptr);
    // The null type must not be read as a bit pattern; ndDepTypeHas turns it into false.
    EXPECT_FALSE(dep->getIsRequiredDependency());
    xrchandle<ND_ParamValue_J01> value(
        static_cast<ND_ParamValue_J01_i*>(ND_ParamValue_J01_i::_s11n_create(nullptr)));
    // A null discriminator selects no member, which is why the union's members all read as null in
    // the table above.
    EXPECT_EQ(value->getDiscr(), XINT_NULL);
}

// Sets one field of each kind through the wire setters, then reads it back twice, by typed getter
// and by reflection, and last checks that the fields count their references.
TEST(NdClasses, WireSettersAndGettersOfEveryFieldKind) {
    xrchandle<ND_Model_J01_i> model(
        static_cast<ND_Model_J01_i*>(ND_Model_J01_i::_s11n_create(nullptr)));
    xrchandle<ND_ModelDescriptor_J01> desc(new ND_ModelDescriptor_J01_i("n", "t", "s", "l"));
    xrchandle<ND_Parameter_J01_i> param(
        static_cast<ND_Parameter_J01_i*>(ND_Parameter_J01_i::_s11n_create(nullptr)));
    xrchandle<ND_ParamValue_J01_i> value(new ND_ParamValue_J01_i());
    xrchandle<ND_ParameterDict> dict(ND_ParameterDict::create());
    xrchandle<ND_ModelParameters_J01_i> params(
        static_cast<ND_ModelParameters_J01_i*>(ND_ModelParameters_J01_i::_s11n_create(nullptr)));
    xrchandle<ND_DependencySet> deps(ND_DependencySet::create());
    xrchandle<ND_ModelDependencies_J01_i> mdeps(static_cast<ND_ModelDependencies_J01_i*>(
        ND_ModelDependencies_J01_i::_s11n_create(nullptr)));

    model->_s11n_setDescriptor(desc);       // object
    model->_s11n_setRevNum(42);             // int
    param->_s11n_setName(xstring("Mass"));  // string
    param->_s11n_setValue(value);           // union
    param->_s11n_setIsReadOnlyInDB(1);      // bool
    params->_s11n_setParameters(dict);      // dictionary
    mdeps->_s11n_setDependencies(deps);     // sequence
    model->_s11n_setParameters(params);

    // Object fields are compared by address: the setter must keep the given object itself and not
    // a copy.
    EXPECT_EQ(model->getDescriptor().get(), desc.get());
    EXPECT_EQ(model->getRevNum(), 42);
    EXPECT_EQ(param->getName(), "Mass");
    EXPECT_EQ(param->getValue().get(), value.get());
    EXPECT_EQ(param->getIsReadOnlyInDB(), 1);
    // Only the DB flag was set, so its neighbour must still be null; this catches a setter that
    // writes the wrong flag.
    EXPECT_EQ(param->getIsReadOnlyInKadrix(), XBOOL_NULL);
    EXPECT_EQ(params->getParameters().get(), dict.get());
    EXPECT_EQ(mdeps->getDependencies().get(), deps.get());
    // Through reflection, as the descriptors read them.
    EXPECT_EQ(readAttr(xAsObject(model.get()), "RevNum").toInt(), 42);
    EXPECT_EQ(readAttr(xAsObject(model.get()), "Descriptor").toObject(), xAsObject(desc.get()));
    EXPECT_EQ(readAttr(xAsObject(param.get()), "Name").toXString(), "Mass");
    EXPECT_EQ(readAttr(xAsObject(param.get()), "IsReadOnlyInDB").toBool(), 1);
    EXPECT_EQ(readAttr(xAsObject(param.get()), "Value").toObject(), xAsObject(value.get()));

    // Counted references: each field holds one; replacing releases it.
    EXPECT_EQ(desc->getRefCount(), 2);
    // The count was 2, one for the local handle and one for the field. Clearing with nullptr must
    // give back the field's share, and clearing with an empty handle, as done for the dictionary
    // below, must do the same.
    model->_s11n_setDescriptor(nullptr);
    EXPECT_EQ(desc->getRefCount(), 1);
    EXPECT_EQ(dict->getRefCount(), 2);
    params->_s11n_setParameters(xrchandle<ND_ParameterDict>());
    EXPECT_EQ(dict->getRefCount(), 1);
}

// An attribute getter receives an untyped object, so it has to check for null and for the wrong
// class before it reads the field.
TEST(NdClasses, ReflectionGetterOfNullRaisesTheNullError) {
    xrttiattr* a = static_cast<xrttirecord*>(ND_Model_J01::getClassRtti())->getAttribute(0);
    EXPECT_EQ(raisedBy([&] { a->getValue(nullptr); }).type, "null");
    // The placeholder counts as null here, although cast() lets it through unchanged.
    EXPECT_EQ(raisedBy([&] { a->getValue(xUninitObject()); }).type, "null");
    xrchandle<ND_DependencySet> wrong(ND_DependencySet::create());
    // A live object of another class gives a mismatch that names the class owning the attribute.
    const Raised r = raisedBy([&] { a->getValue(xAsObject(wrong.get())); });
    EXPECT_EQ(r.type, "mismatch");
    EXPECT_EQ(r.typeName, "ndpobject_j01::Model_J01");
}

// Many constructor arguments share a type, so two swapped ones would still compile. Each argument
// therefore gets a value of its own, and each getter must return exactly that value.
TEST(NdClasses, FieldConstructorsTakeTheirArgumentOrders) {
    // The library name comes last, after type and subtype.
    xrchandle<ND_ModelDescriptor_J01> desc(
        new ND_ModelDescriptor_J01_i("name", "type", "subtype", xstring("library")));
    EXPECT_EQ(desc->getName(), "name");
    EXPECT_EQ(desc->getType(), "type");
    EXPECT_EQ(desc->getSubType(), "subtype");
    EXPECT_EQ(desc->getLibraryName(), "library");

    xrchandle<ND_ParameterDict> params(ND_ParameterDict::create());
    // Three integers are passed: 5 is the dependency type, 3 the count and 7 the component id. The
    // reason stands between the first two, and the count comes before the id.
    xrchandle<ND_Dependency_J01> dep(
        new ND_Dependency_J01_i(desc, 5, xstring("reason"), 3, 7, xstring("component"),
                                xstring("model as stored"), xstring("library as stored"), params));
    EXPECT_EQ(dep->getToModelDescriptor().get(), desc.get());
    EXPECT_EQ(dep->getDepType(), 5);
    EXPECT_EQ(dep->getReason(), "reason");
    EXPECT_EQ(dep->getCount(), 3);
    EXPECT_EQ(dep->getComponentId(), 7);
    EXPECT_EQ(dep->getComponentName(), "component");
    EXPECT_EQ(dep->getToModelNameAsStored(), "model as stored");
    EXPECT_EQ(dep->getToLibraryNameAsStored(), "library as stored");
    EXPECT_EQ(dep->getParameters().get(), params.get());

    xrchandle<ND_Model_J01> model(
        ND_Model_J01::cast(viewAs<ND_Model_J01_i>(ND_Model_J01_i::_s11n_create(nullptr))));
    // The instance name precedes the name as stored; both are strings, so only the values tell
    // them apart.
    xrchandle<ND_GenericInstanceRelationship_J01> rel(
        new ND_GenericInstanceRelationship_J01_i(xstring("inst"), xstring("stored"), model));
    EXPECT_EQ(rel->getInstanceName(), "inst");
    EXPECT_EQ(rel->getInstanceNameAsStored(), "stored");
    EXPECT_EQ(rel->getInstance().get(), model.get());
}

// The union stores its members side by side, and the discriminator only decides which one may be
// read. Values 0 to 4 select a member; any other tested value selects none.
TEST(NdClasses, UnionAnswersOnlyTheMemberItsDiscriminatorSelects) {
    xrchandle<ND_ParamValue_J01_i> v(new ND_ParamValue_J01_i());
    // All five members are set while no discriminator has been chosen: the setters store their
    // value whatever is selected.
    v->_s11n_setStringValue(xstring("text"));
    v->_s11n_setIntValue(12);
    v->_s11n_setBoolValue(1);
    v->_s11n_setDoubleValue(2.5);
    v->_s11n_setDateValue(xstring("2024-01-02"));
    struct Case {
        int discr;
        const char* selected;  // null: none
    };
    // 5 and -1 lie just outside the valid range, and XINT_NULL is the state of a fresh object.
    const Case cases[] = {{0, "StringValue"}, {1, "IntValue"},     {2, "BoolValue"},
                          {3, "DoubleValue"}, {4, "DateValue"},    {5, nullptr},
                          {-1, nullptr},      {XINT_NULL, nullptr}};
    const char* members[] = {"StringValue", "IntValue", "BoolValue", "DoubleValue", "DateValue"};
    for (const Case& c : cases) {
        v->_s11n_setDiscr(c.discr);
        EXPECT_EQ(v->getDiscr(), c.discr);
        for (const char* m : members) {
            // The test of c.selected comes first because comparing a std::string with a null
            // pointer is undefined.
            const bool on = c.selected && std::string(m) == c.selected;
            EXPECT_EQ(!readAttr(xAsObject(v.get()), m).isNull(), on) << c.discr << " " << m;
        }
    }
    // The loop ended with nothing selected, yet 12 is still there: changing the discriminator
    // hides members but does not erase them. Each unselected getter answers the null of its own
    // type.
    v->_s11n_setDiscr(1);
    EXPECT_EQ(v->getIntValue(), 12);
    EXPECT_TRUE(v->getStringValue().isNull());
    EXPECT_EQ(v->getBoolValue(), XBOOL_NULL);
    EXPECT_EQ(v->getDoubleValue(), XREAL_NULL);
    // Going from 1 to 3 uncovers the stored 2.5 and hides the integer again.
    v->_s11n_setDiscr(3);
    EXPECT_EQ(v->getDoubleValue(), 2.5);
    EXPECT_EQ(v->getIntValue(), XINT_NULL);
}

// Runs every flag getter against every listed type, so a getter that tests a neighbouring bit
// fails as surely as one that misses its own.
TEST(NdClasses, DerivedFlagsReadTheDependencyType) {
    using G = bool (ND_Dependency_J01::*)();
    // The masks are written as numbers and not as the kNdDep constants, so a changed constant is
    // noticed here.
    const std::vector<std::pair<std::int32_t, G>> flags = {
        {0x001, &ND_Dependency_J01::getIsRequiredDependency},
        {0x002, &ND_Dependency_J01::getIsDummyDependency},
        {0x004, &ND_Dependency_J01::getIsInstDummyDependency},
        {0x008, &ND_Dependency_J01::getIsMemberDependency},
        {0x010, &ND_Dependency_J01::getIsBOMMemberDependency},
        {0x020, &ND_Dependency_J01::getIsSuppressed},
        {0x040, &ND_Dependency_J01::getIsUnplaced},
        {0x080, &ND_Dependency_J01::getIsGeneric},
        {0x100, &ND_Dependency_J01::getIsInterchange},
    };
    // The flags each dependency type shows, as bits of the list above.
    const std::vector<std::pair<std::int32_t, std::int32_t>> cases = {
        {0, 0},     {0x001, 0x001}, {0x030, 0x030}, {0x1FF, 0x1FF},   {776, 0x108},
        {0x200, 0}, {-1, 0x1FF},    {XINT_NULL, 0}, {XINT_UNINIT, 0},
    };
    // One object serves all cases; the getters read the type on each call, so setting it again is
    // enough.
    xrchandle<ND_Dependency_J01_i> dep(
        static_cast<ND_Dependency_J01_i*>(ND_Dependency_J01_i::_s11n_create(nullptr)));
    for (const auto& [depType, shown] : cases) {
        dep->_s11n_setDepType(depType);
        // Type 776 is 0x308, that is 0x200, 0x100 and 0x008. No getter tests 0x200, so only the
        // interchange and member flags show, written as 0x108 in the table. Type -1 has all bits
        // set and shows all nine flags, whereas the two sentinels show none.
        for (const auto& [bit, getter] : flags)
            EXPECT_EQ((dep.get()->*getter)(), (shown & bit) != 0)
                << "type " << depType << " bit " << bit;
    }
    // The helper is also called directly, with the named constants, to tie them to the numbers
    // above.
    EXPECT_TRUE(ndDepTypeHas(0x108, kNdDepInterchange));
    EXPECT_FALSE(ndDepTypeHas(XINT_UNINIT, kNdDepRequired));
}
