#pragma once
// Registration facts of neutral-data modules, written out by hand per test,
// and their checks against the loaded library: each registered local name
// resolves to its descriptor and carries its wire name, the registry view
// shows the module's registrar adding exactly those names in that order,
// the field-name strings stand as listed, and the modules run in the order
// listed. The counts are the load table's, given apart from the lists.

#include <gtest/gtest.h>

#include <cipsoap/s11n.h>

#include <string>
#include <utility>
#include <vector>

#include "nd/registration.h"

namespace ndtest {

constexpr const char* kNdUri = "http://localhost/telquen/soap/rpc/message/";

struct ModuleFacts {
    const char* module;                                            // the wire module part
    std::vector<std::pair<const char*, cipS11nRtti*>> registered;  // local type name, desc
    std::vector<std::string> strings;
    const xstring* (*fieldNames)(int*);
};

// The view of the module whose field-name strings are fieldNames.
inline const NdModuleView* viewOf(const std::vector<NdModuleView>& views,
                                  const xstring* (*fieldNames)(int*)) {
    int count = 0;
    const NdModule* modules = ndModules(&count);
    for (int i = 0; i < count; ++i)
        if (modules[i].fieldNames == fieldNames)
            return &views[static_cast<std::size_t>(i)];
    return nullptr;
}

inline void expectRegistered(const std::vector<ModuleFacts>& all, const std::vector<int>& counts) {
    EXPECT_STREQ(cipS11nRttiFindUri("mhvx"), kNdUri);
    ASSERT_EQ(all.size(), counts.size());
    const auto views = ndRegistryView();
    for (std::size_t m = 0; m < all.size(); ++m) {
        const ModuleFacts& f = all[m];
        EXPECT_EQ(static_cast<int>(f.registered.size()), counts[m]) << f.module;
        std::vector<std::string> locals;
        for (const auto& [type, desc] : f.registered) {
            const std::string local =
                std::string("com.zerith.sorwel.impl.nd.") + f.module + "." + type + "_i";
            locals.push_back(local);
            ASSERT_NE(desc, nullptr) << local;
            EXPECT_EQ(cipS11nRttiFindType(kNdUri, local.c_str()), desc) << local;
            EXPECT_EQ(std::string(desc->getWireName()), "mhvx:" + local);
        }
        const NdModuleView* view = viewOf(views, f.fieldNames);
        ASSERT_NE(view, nullptr) << f.module;
        EXPECT_EQ(view->registered, locals) << f.module;
    }
}

inline void expectFieldNames(const std::vector<ModuleFacts>& all, const std::vector<int>& counts) {
    ASSERT_EQ(all.size(), counts.size());
    const auto views = ndRegistryView();
    for (std::size_t m = 0; m < all.size(); ++m) {
        const ModuleFacts& f = all[m];
        int count = -1;
        const xstring* got = f.fieldNames(&count);
        EXPECT_EQ(count, counts[m]) << f.module;
        EXPECT_EQ(f.fieldNames(nullptr), got) << f.module;  // built once
        const NdModuleView* view = viewOf(views, f.fieldNames);
        ASSERT_NE(view, nullptr) << f.module;
        EXPECT_EQ(view->fieldNames, f.strings) << f.module;
    }
}

// The modules of `all` run in the order listed (others may run between).
inline void expectLoadOrder(const std::vector<ModuleFacts>& all) {
    int count = 0;
    const NdModule* modules = ndModules(&count);
    int previous = -1;
    for (const ModuleFacts& f : all) {
        int at = -1;
        for (int i = 0; i < count; ++i)
            if (modules[i].fieldNames == f.fieldNames)
                at = i;
        ASSERT_GE(at, 0) << f.module;
        EXPECT_GT(at, previous) << f.module;
        previous = at;
    }
}

}  // namespace ndtest
