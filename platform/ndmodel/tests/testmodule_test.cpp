// The tests-only module: structs deriving across modules and prefixes, a
// union counted from 1, the object model's collections as fields. Adding it
// took one table file.
#include "ndmodel_support.h"

namespace {

// Makes a new object on each call, so the tests share no state. The arguments are positional and
// do not follow the getter order: 776 is the DepType, 2 the Count, 11 the ComponentId and 0.25 the
// Weight. Other tests rely on these values.
xrchandle<INFO_Pinned_T01_i> pinned() {
    return xrchandle<INFO_Pinned_T01_i>(new INFO_Pinned_T01_i(
        nullptr, 776, xstring("why"), 2, 11, xstring("comp"), xstring("tm"), xstring("tl"), nullptr,
        0.25, nullptr, nullptr, nullptr, nullptr, nullptr, xstring("note")));
}

}  // namespace

TEST(NdTestModule, DerivedDescriptorsListOnlyTheirOwnAttributes) {
    registerTypes_ndtest_t01();
    xrttiobject* dep = INFO_Dependency_T01::getClassRtti();
    EXPECT_STREQ(dep->getName(), "ndtest_t01::Dependency_T01");
    // Compares the whole list, so an inherited field such as DepType appearing here would fail as
    // much as a missing one.
    EXPECT_EQ(attrNames(dep),
              (std::vector<std::string>{"Weight", "Matrix", "Tags", "Ids", "Props", "Pick"}));
    // ASSERT, because the next line reads base 0.
    ASSERT_EQ(dep->getBaseCount(), 1);
    EXPECT_EQ(dep->getBase(0), ND_Dependency_J01::getClassRtti());
    xrttiobject* pin = INFO_Pinned_T01::getClassRtti();
    EXPECT_EQ(attrNames(pin), (std::vector<std::string>{"Note"}));
    // Makes the chain two steps long: Pinned_T01, Dependency_T01, then Dependency_J01 of the other
    // module. The isKindOf check below has to follow both steps.
    EXPECT_EQ(pin->getBase(0), dep);
    EXPECT_TRUE(pin->isKindOf(ND_Dependency_J01::getClassRtti()));
    xrttiobject* desc = INFO_Descriptor_T01::getClassRtti();
    // A type that adds no fields still has a descriptor of its own, with an empty list and a base.
    EXPECT_TRUE(attrNames(desc).empty());
    EXPECT_EQ(desc->getBase(0), ND_ModelDescriptor_J01::getClassRtti());
    // Types of the fields that hold the object model's collections.
    auto* rec = static_cast<xrttirecord*>(dep);
    EXPECT_STREQ(rec->findAttribute("Tags")->getType()->getName(), "xstringsequence");
    EXPECT_STREQ(rec->findAttribute("Ids")->getType()->getName(), "xintsequence");
    EXPECT_STREQ(rec->findAttribute("Props")->getType()->getName(), "xstringdictionary");
    EXPECT_STREQ(rec->findAttribute("Matrix")->getType()->getName(), "ndtest_t01::Matrix_T01");
}

TEST(NdTestModule, CastsBothWays) {
    auto p = pinned();
    // The address that stands for the object's identity; the views taken below are turned back
    // into it for comparison.
    xobject* obj = xAsObject(static_cast<INFO_Pinned_T01*>(p.get()));
    // Up: every ancestor interface accepts it, as the same object.
    ND_Dependency_J01* asBase = ND_Dependency_J01::cast(obj);
    INFO_Dependency_T01* asMid = INFO_Dependency_T01::cast(obj);
    ASSERT_NE(asBase, nullptr);
    ASSERT_NE(asMid, nullptr);
    // The interface views may have addresses of their own, so sameness is tested after converting
    // each back to xobject.
    EXPECT_EQ(xAsObject(asBase), obj);
    EXPECT_EQ(xAsObject(asMid), obj);
    // Reads a value set by pinned() through the base view, which shows that the view reaches the
    // object's data and not just a matching type.
    EXPECT_EQ(asBase->getCount(), 2);
    // Down: from the base interface's view back to the derived classes.
    EXPECT_EQ(INFO_Pinned_T01::cast(xAsObject(asBase)), static_cast<INFO_Pinned_T01*>(p.get()));
    EXPECT_STREQ(obj->getCipTypeName(), "ndtest_t01::Pinned_T01");
    // An object of the base class is not one of the derived classes.
    xrchandle<ND_Dependency_J01> plain(
        static_cast<ND_Dependency_J01_i*>(ND_Dependency_J01_i::_s11n_create(nullptr)));
    xobject* base = xAsObject(plain.get());
    // The two casts differ on a mismatch: softcast answers null, cast raises. The exception names
    // the type asked for, not the type of the object.
    EXPECT_EQ(INFO_Dependency_T01::softcast(base), nullptr);
    const Raised r = raisedBy([&] { INFO_Pinned_T01::cast(base); });
    EXPECT_EQ(r.type, "mismatch");
    EXPECT_EQ(r.typeName, "ndtest_t01::Pinned_T01");
    // Descriptor_T01 belongs to another branch of the hierarchy, so a shared module is not enough
    // for a cast to succeed.
    EXPECT_EQ(raisedBy([&] { INFO_Descriptor_T01::cast(obj); }).typeName,
              "ndtest_t01::Descriptor_T01");
    EXPECT_EQ(ND_ModelDescriptor_J01::softcast(obj), nullptr);
}

TEST(NdTestModule, DerivedObjectsKeepTheBaseFieldsAndFlags) {
    auto p = pinned();
    EXPECT_EQ(p->getDepType(), 776);
    EXPECT_EQ(p->getReason(), "why");
    EXPECT_EQ(p->getCount(), 2);
    EXPECT_EQ(p->getComponentId(), 11);
    EXPECT_EQ(p->getComponentName(), "comp");
    EXPECT_EQ(p->getToModelNameAsStored(), "tm");
    EXPECT_EQ(p->getToLibraryNameAsStored(), "tl");
    EXPECT_EQ(p->getWeight(), 0.25);
    EXPECT_EQ(p->getNote(), "note");
    // No flag was passed to the constructor; these answers follow from the DepType. 776 gives a
    // member dependency that is not required, while setting DepType to 1 further down makes the
    // required flag true.
    EXPECT_TRUE(p->getIsMemberDependency());
    EXPECT_FALSE(p->getIsRequiredDependency());
    // Read through the base class's descriptor.
    auto* base = static_cast<xrttirecord*>(ND_Dependency_J01::getClassRtti());
    xobject* obj = xAsObject(static_cast<INFO_Pinned_T01*>(p.get()));
    // An attribute taken from the base descriptor has to work on an object of a derived class,
    // here two levels down.
    EXPECT_EQ(base->findAttribute("DepType")->getValue(obj).toInt(), 776);

    // A newly created object starts with null markers, not with zeros or empty strings. The SOAP
    // reader calls no setter for a nil field, so such a field keeps these values.
    xrchandle<INFO_Pinned_T01_i> fresh(
        static_cast<INFO_Pinned_T01_i*>(INFO_Pinned_T01_i::_s11n_create(nullptr)));
    EXPECT_EQ(fresh->getDepType(), XINT_NULL);
    EXPECT_TRUE(fresh->getReason().isNull());
    EXPECT_EQ(fresh->getWeight(), XREAL_NULL);
    EXPECT_EQ(fresh->getTags().get(), nullptr);
    EXPECT_TRUE(fresh->getNote().isNull());

    xrchandle<xstringsequence> tags(xstringsequence::create());
    tags->append(xstring("t"));
    xrchandle<xintsequence> ids(xintsequence::create());
    xrchandle<xstringdictionary> props(xstringdictionary::create());
    xrchandle<INFO_Matrix_T01> matrix(INFO_Matrix_T01::create());
    fresh->_s11n_setTags(tags);
    fresh->_s11n_setIds(ids);
    fresh->_s11n_setProps(props);
    fresh->_s11n_setMatrix(matrix);
    fresh->_s11n_setWeight(1.5);
    fresh->_s11n_setDepType(1);
    // Compares pointers: the setters keep the very collection they are given and make no copy.
    EXPECT_EQ(fresh->getTags().get(), tags.get());
    EXPECT_EQ(fresh->getIds().get(), ids.get());
    EXPECT_EQ(fresh->getProps().get(), props.get());
    EXPECT_EQ(fresh->getMatrix().get(), matrix.get());
    EXPECT_EQ(fresh->getWeight(), 1.5);
    EXPECT_TRUE(fresh->getIsRequiredDependency());
    // One reference is the local handle, the other is held by the object. A count of 3 would mean
    // an extra reference was left behind, a count of 1 that the object holds none.
    EXPECT_EQ(tags->getRefCount(), 2);
}

// Sets all six members first and then changes the discriminator alone, so what a read returns
// depends on the selection and not on which setter ran last.
TEST(NdTestModule, UnionCountedFromOneRoundTripsItsDiscriminator) {
    xrchandle<INFO_Choice_T01_i> c(
        static_cast<INFO_Choice_T01_i*>(INFO_Choice_T01_i::_s11n_create(nullptr)));
    xrchandle<INFO_NameSeq_T01> names(INFO_NameSeq_T01::create());
    xrchandle<ND_Model_J01> model(
        static_cast<ND_Model_J01_i*>(ND_Model_J01_i::_s11n_create(nullptr)));
    c->_s11n_setText(xstring("t"));
    c->_s11n_setNumber(4);
    // Zero is a real value here: once selected, the flag has to read as non-null although it is
    // false.
    c->_s11n_setFlag(0);
    c->_s11n_setRatio(0.5);
    c->_s11n_setModel(model);
    c->_s11n_setNames(names);
    EXPECT_EQ(attrNames(INFO_Choice_T01::getClassRtti()),
              (std::vector<std::string>{"Text", "Number", "Flag", "Ratio", "Model", "Names"}));
    const char* members[] = {"Text", "Number", "Flag", "Ratio", "Model", "Names"};
    // Runs one step past both ends of the valid range 1 to 6. With 0 and 7 all six members have to
    // read as null; with 5 the one at index 4, Model, is the only one that does not.
    for (int discr = 0; discr <= 7; ++discr) {
        c->_s11n_setDiscr(discr);
        EXPECT_EQ(c->getDiscr(), discr);
        for (int m = 0; m < 6; ++m)
            EXPECT_EQ(!readAttr(xAsObject(c.get()), members[m]).isNull(), discr == m + 1)
                << discr << " " << members[m];
    }
    // The typed getters have to obey the discriminator too, not just the reads through reflection.
    c->_s11n_setDiscr(5);
    EXPECT_EQ(c->getModel().get(), model.get());
    EXPECT_EQ(c->getNames().get(), nullptr);
    // Going back to 0 hides the model that was readable a moment ago.
    c->_s11n_setDiscr(0);
    EXPECT_EQ(c->getModel().get(), nullptr);
    EXPECT_TRUE(c->getText().isNull());
}
