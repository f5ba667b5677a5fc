// The NX WLD adapter: NX's answers, as the host sees them through
// WLDAdapter_X12 over a recording WLD client.
#include <gtest/gtest.h>

#include "adapter/nxwldadapter.h"
#include "wldtest/fakewldclient.h"
#include "wldtest/nxdescriptor.h"

namespace {

xrchandle<CMDBWSInfo_X12> workspace() {
    return xrchandle<CMDBWSInfo_X12>(new CMDBWSInfo_X12_i("ws", "srv", "http://srv", 1));
}

// A model given a library stands for an instance of that generic, while without one the null text
// marks a plain part. The host handle is counted intrusively, so callers may keep the returned
// handle alone.
xrchandle<CMDBModel_X12> model(const char* cadName, const char* library = nullptr) {
    return xrchandle<CMDBModel_X12>(new CMDBModel_X12_i(cadName, "1", xstring(library), "part", 0));
}

}  // namespace

TEST(NxWldAdapter, DescriptorAndTraits) {
    xrchandle<mhvxWLDAdapter_ug> nx(new mhvxWLDAdapter_ug(workspace()));
    // A second handle on the same object, made from its raw pointer. That works because the count
    // lives in the object, so both handles share ownership and either may go first.
    const xrchandle<WLDAdapter_X12> host(nx.get());
    const xrchandle<WLDAppDescriptor_X12> d = host->getWLDAppDescriptor();
    expectNxWldDescriptor(d);
    EXPECT_EQ(host->giveRtti(), WLDAdapter_X12::getClassRtti());
    EXPECT_EQ(WLDAdapter_X12::softcast(nx.get()), host.get());

    // The traits the generic adapter asks: secondaries in "<name>.dir",
    // instances beside their generic.
    const auto place = [&](const char* cad, const char* library, const char* name, int role) {
        // The content's name is a pattern with a placeholder, and the role decides the folder.
        // Role 1 lands in the model's own ".dir" folder, and role 0 lands beside the model.
        const xrchandle<CMDBContent_X12> c(
            new CMDBContent_X12_i(name, "c", role, xany::null(), xstring(), 0));
        return nx->contentPathForRole(xrchandle<CMDBModelOneContent_X12>(
            new CMDBModelOneContent_X12_i(model(cad, library), c)));
    };
    // The folder keeps the full CAD name while the placeholder drops the extension: "b.prt" gives
    // "b.prt.dir" and then "b.jt".
    EXPECT_EQ(place("b.prt", nullptr, "{$CAD_NAME_NO_EXT}.jt", 1), "b.prt.dir/b.jt");
    // The library "g.prt" must leave no trace in the path of its instance.
    EXPECT_EQ(place("i.prt", "g.prt", "{$CAD_NAME}", 0), "i.prt");
    EXPECT_FALSE(nx->keepsZipContentUnpacked());
    EXPECT_EQ(nx->checkUnpackedZipContent(nullptr, "", "", ""), 1);
    EXPECT_FALSE(nx->reservedTrait());
}

TEST(NxWldAdapter, RootFolderAndTheLastClient) {
    xrchandle<WLDAdapter_X12> host(new mhvxWLDAdapter_ug(workspace()));
    xrchandle<FakeWLDClient> first(new FakeWLDClient());
    xrchandle<FakeWLDClient> second(new FakeWLDClient());
    first->root = "c:\\first";
    second->root = "c:\\ws";
    host->setWLDClient(first);
    // Replacing the client must release the earlier one, or the count checked next would stay
    // above 1.
    host->setWLDClient(second);
    EXPECT_EQ(first->getRefCount(), 1);  // only the test holds the first one now
    EXPECT_EQ(host->getModelWLDPath(model("bracket.prt")), "c:\\ws/bracket.prt.dir");
    // The root "c:\ws" matches "C:\WS" whatever the case, and the remaining part comes back in
    // lower case.
    EXPECT_EQ(host->getWLDRelativePath("C:\\WS\\Sub\\A.prt"), "sub\\a.prt");
    EXPECT_TRUE(first->calls.empty());
    // The two path queries above leave a single recorded call on the current client.
    ASSERT_EQ(second->calls.size(), 1u);
    EXPECT_EQ(second->calls[0].arg, "UG");
    EXPECT_TRUE(second->calls[0].create);
    // The count is taken while the adapter still lives, so the check compares a difference of one
    // and does not depend on how many handles the test holds.
    const int held = second->getRefCount();
    host = nullptr;  // the adapter lets its client go
    EXPECT_EQ(second->getRefCount(), held - 1);
}
