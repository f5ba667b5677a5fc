// The NX WLD adapter as the host reaches it: the library loaded with dlopen,
// the factory from the adapter, the host's own WLD client (the recording one
// of the WLD tests, built with the host's copy of the bindings).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "adapter_x12_i.h"
#include "wldtest/fakewldclient.h"
#include "wldtest/nxdescriptor.h"

TEST(AdapterLibraryWld, TheFactoryGivesNxWldAdapters) {
    void* library = ::dlopen(ADAPTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    using Entry = Adapter_X12* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(library, "mhvxGetAdapter_X12"));
    ASSERT_NE(entry, nullptr);
    {
        xrchandle<Adapter_X12> adapter = xrchandle<Adapter_X12>::adopt(entry());
        ASSERT_FALSE(adapter.isNull());
        const xrchandle<WLDAdapterFactory_X12> factory = adapter->getWLDAdapterFactory();
        ASSERT_FALSE(factory.isNull());
        EXPECT_EQ(adapter->getWLDAdapterFactory(), factory);
        const xrchandle<CMDBWSInfo_X12> ws(new CMDBWSInfo_X12_i("ws", "srv", "http://srv", 1));
        const xrchandle<WLDAdapter_X12> wld = factory->create(ws);
        const xrchandle<WLDAdapter_X12> other = factory->create(ws);
        ASSERT_FALSE(wld.isNull());
        ASSERT_FALSE(other.isNull());
        EXPECT_NE(wld, other);  // two creates, two adapters
        EXPECT_STREQ(wld->giveRtti()->getName(), "wldadapter_x12::WLDAdapter_X12");

        const xrchandle<WLDAppDescriptor_X12> d = wld->getWLDAppDescriptor();
        expectNxWldDescriptor(d);

        // The root and the model folder come from the host's client; a
        // second client replaces the first.
        xrchandle<FakeWLDClient> first(new FakeWLDClient());
        xrchandle<FakeWLDClient> second(new FakeWLDClient());
        wld->setWLDClient(first);
        wld->setWLDClient(second);
        EXPECT_EQ(first->getRefCount(), 1);
        const std::string root = second->root.str();
        EXPECT_EQ(wld->getCachedPath().str(), root);
        EXPECT_TRUE(std::filesystem::is_directory(root));
        EXPECT_TRUE(wld->existsWLDPath());
        EXPECT_TRUE(wld->isWLDDirectoryEmpty());
        EXPECT_EQ(wld->getModelWLDPath(xrchandle<CMDBModel_X12>(new CMDBModel_X12_i(
                                           "bracket.prt", "1", xstring(), "part", 0)))
                      .str(),
                  root + "/bracket.prt.dir");
        EXPECT_EQ(wld->getWLDRelativePath((root + "/Sub/A.prt").c_str()).str(), "sub/a.prt");
        EXPECT_TRUE(first->calls.empty());
        ASSERT_EQ(second->calls.size(), 1u);
        EXPECT_EQ(second->calls[0].arg, "UG");
        EXPECT_TRUE(second->calls[0].create);
        EXPECT_FALSE(wld->getEditor().isNull());
    }
}
