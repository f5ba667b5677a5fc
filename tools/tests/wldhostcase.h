#pragma once
// What the WLD tests over the host's client share: a model content named by
// the "{$CAD_NAME}" template, a workspace file sent up into the cache, and
// the workspace the sync-down tests start from (WldHostCase).

#include <gtest/gtest.h>

#include <adapter/nxwldadapter.h>
#include <winshim/path.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "tempdir.h"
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

// A host with its cache and NX's WLD adapter over a workspace holding the
// models bracket.prt (its file bracket-2.prt), plate.prt and washer.prt, each
// sent up once, beside two files no model owns: bracket.prt and bolt.prt.
// Client is the host's client or one derived from it.
template <typename Client = HostWLDClient>
struct WldHostCase {
    TempDir temp;
    std::filesystem::path base = temp.path();
    std::filesystem::path ws = base / "ws", cache = base / "cache";
    Transcript transcript;
    xrchandle<Client> client;
    xrchandle<WLDAdapter_X12> wld;
    xrchandle<WLDEditor> editor;

    WldHostCase() {
        std::filesystem::create_directories(ws);
        std::filesystem::create_directories(cache);
        client = xrchandle<Client>(
            new Client(transcript, winshim::toWindowsPath(ws.string()), cache.string()));
        wld = xrchandle<WLDAdapter_X12>(new mhvxWLDAdapter_ug(
            xrchandle<CMDBWSInfo_X12>(new CMDBWSInfo_X12_i("WS1", "host", "http://localhost", 1))));
        wld->setWLDClient(client);
        (void)wld->getCachedPath();
        editor = wld->getEditor();
        put("bracket.prt", "bracket 1, no model's");
        put("bracket-2.prt", "bracket 2");
        put("plate.prt", "plate 1");
        put("washer.prt", "washer 1");
        put("bolt.prt", "bolt, the user's");
        up("bracket.prt", "bracket-2.prt");
        up("plate.prt", "plate.prt");
        up("washer.prt", "washer.prt");
    }
    // A test may have closed the cache to its owner: the folder goes anyway.
    ~WldHostCase() {
        std::error_code ec;
        std::filesystem::permissions(cache, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    WldHostCase(const WldHostCase&) = delete;
    WldHostCase& operator=(const WldHostCase&) = delete;

    static xrchandle<CMDBModelOneContent_X12> modelContent(const std::string& cad,
                                                           const std::string& file) {
        return wldModelContent(cad, file);
    }

    void up(const std::string& cad, const std::string& file) {
        wldSyncUpFile(*editor, *client, ws, cache, cad, file);
    }

private:
    void put(const std::string& name, const std::string& text) {
        std::ofstream(ws / name, std::ios::binary) << text;
    }
};
