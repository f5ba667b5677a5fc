// The adapter library loaded with dlopen, the host's way: every
// neutral-data name registers in the serialisation registry the process
// shares with the library, each module's names in the load table's place and
// number, after every name of the RPC modules; the two entries without a name resolve
// nowhere; the prefix resolves to the neutral-data namespace. (The
// field-name strings stay inside the library: the neutral-data tests check
// them against the same table.)
#include <cipsoap/s11n.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ndtest/loadtable.h"

namespace {

constexpr const char* kNdUri = "http://localhost/telquen/soap/rpc/message/";
const std::string kNs = "com.zerith.sorwel.impl.nd.";

}  // namespace

TEST(NeutralDataLoad, EveryNameResolvesInItsModulesPlaceAfterTheLibraryLoads) {
    EXPECT_EQ(cipS11nRttiFindUri("mhvx"), nullptr);  // nothing before the load
    void* library = ::dlopen(ADAPTER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    EXPECT_STREQ(cipS11nRttiFindUri("mhvx"), kNdUri);

    const auto types = cipS11nRttiRegisteredTypes();
    std::vector<std::string> names;
    std::size_t lastRpc = 0, firstNd = types.size();
    for (std::size_t i = 0; i < types.size(); ++i) {
        // The RPC modules register in the neutral-data namespace too.
        if (types[i].first != kNdUri || types[i].second.rfind(kNs, 0) != 0) {
            lastRpc = i;
        } else {
            firstNd = std::min(firstNd, i);
            names.push_back(types[i].second);
        }
    }
    EXPECT_GT(lastRpc, 0u);
    EXPECT_LT(lastRpc, firstNd);
    ASSERT_EQ(static_cast<int>(names.size()), ndtest::kTotalNames);

    // Module by module, in load order: its number of names, each of its
    // module, each resolving to a descriptor that carries it as wire name.
    std::size_t at = 0;
    for (const ndtest::LoadRow& row : ndtest::kLoadTable) {
        const std::string prefix = kNs + row.wirePart + ".";
        for (int n = 0; n < row.names; ++n, ++at) {
            ASSERT_LT(at, names.size());
            const std::string& local = names[at];
            EXPECT_EQ(local.rfind(prefix, 0), 0u) << row.module << " " << local;
            cipS11nRtti* desc = cipS11nRttiFindType(kNdUri, local.c_str());
            ASSERT_NE(desc, nullptr) << local;
            EXPECT_EQ(std::string(desc->getWireName()), "mhvx:" + local);
        }
    }
    EXPECT_EQ(at, names.size());
    EXPECT_EQ(names.front(), kNs + "ndpobject_j01.CompMatrix3p_J01_i");

    // The dictionary entries with a name are registered, those without none.
    std::set<std::string> entries;
    for (const std::string& n : names)
        if (n.size() > 7 && n.compare(n.size() - 7, 7, "Entry_i") == 0)
            entries.insert(n);
    EXPECT_EQ(entries, (std::set<std::string>{kNs + "nd_famtable_j03.ValueDict_J03Entry_i",
                                              kNs + "nd_parameter_j03.ParameAccessTblEntry_i",
                                              kNs + "nd_simprep_j03.MemberDictEntry_i",
                                              kNs + "ndpobject_j01.ParameterDictEntry_i"}));
    for (const std::string& unnamed : {kNs + "nd_value_j03.SimpleValueDict_J03Entry_i",
                                       kNs + "ndpobject_j01.SystemParameters3pDict_J01Entry_i",
                                       kNs + "nd_value_j03._i", kNs + "ndpobject_j01._i"})
        EXPECT_EQ(cipS11nRttiFindType(kNdUri, unnamed.c_str()), nullptr) << unnamed;
    // The library stays loaded: nothing it registered is ever undone.
}
