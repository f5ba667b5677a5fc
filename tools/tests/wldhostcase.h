#pragma once
// What the WLD tests over the host's client share: a model content named by
// the "{$CAD_NAME}" template, and a workspace file sent up into the cache.

#include <gtest/gtest.h>

#include <winshim/path.h>

#include <filesystem>
#include <string>

#include "wldsession.h"

// A model `cad` whose file content is named by its template; `file` is the
// cache path it holds, or empty for none yet.
inline xrchandle<CMDBModelOneContent_X12> wldModelContent(const std::string& cad,
                                                          const std::string& file) {
    return xrchandle<CMDBModelOneContent_X12>(new CMDBModelOneContent_X12_i(
        xrchandle<CMDBModel_X12>(
            new CMDBModel_X12_i(cad.c_str(), ("db-" + cad).c_str(), xstring(), "part", 0)),
        xrchandle<CMDBContent_X12>(
            new CMDBContent_X12_i("{$CAD_NAME}", "file", 0, xany::null(),
                                  file.empty() ? xstring() : xstring(file.c_str()), 0))));
}

// syncUp of the workspace file `file` of model `cad`: the cache under `cache`
// takes it and the client records the model as current.
inline void wldSyncUpFile(WLDEditor& editor, HostWLDClient& client, const std::filesystem::path& ws,
                          const std::filesystem::path& cache, const std::string& cad,
                          const std::string& file) {
    const xrchandle<CMDBModelOneContent_X12> mc = wldModelContent(cad, "");
    const std::string path = winshim::toWindowsPath((ws / file).string());
    const xrchandle<ContentItem_X12> item(
        new ContentItem_X12_i(file.c_str(), "file", "primary", path.c_str(), {}));
    (void)editor.syncUp(xrchandle<CMSyncUpModel_X12>(new CMSyncUpModel_X12_i(
        item, mc, winshim::toWindowsPath((cache / cad).string()).c_str(), 1)));
    ASSERT_FALSE(mc->getContent()->getDBPath_ReadOnlyFile().isNull()) << cad;
    client.current[cad] = mc;
}
