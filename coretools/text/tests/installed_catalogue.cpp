// For test programs of the layers above the core that check message texts:
// the adapter's generated catalogue is installed in a temporary product home
// and opened through the adapter's door before the tests run, as the
// library's start-up opens it in the host. KDX_DIRECTORY is left as it was.

#include "coretools/lang.h"
#include "coretools/msgcat.h"

#include "tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

class InstalledCatalogue : public ::testing::Environment {
public:
    void SetUp() override {
        mTemp.emplace();
        if (mTemp->path().empty())
            return;
        mHome = mTemp->path();
        const lang_locale_entry* language = lang_find_entry(lang_get_current());
        const fs::path text = mHome / "text" / (language ? language->name : "usascii");
        std::error_code ec;
        fs::create_directories(text, ec);
        for (const auto& entry : fs::directory_iterator(MHVX_MSGCAT_DIR, ec))
            fs::copy_file(entry.path(), text / entry.path().filename(), ec);
        std::optional<std::string> kept;
        if (const char* v = std::getenv("KDX_DIRECTORY"))
            kept = v;
        msg_init_catalogue(xstring("q7mhvx.ndx"), xstring(mHome.c_str()));
        if (kept)
            setenv("KDX_DIRECTORY", kept->c_str(), 1);
        else
            unsetenv("KDX_DIRECTORY");
    }
    void TearDown() override { mTemp.reset(); }

private:
    std::optional<TempDir> mTemp;
    fs::path mHome;
};

const bool gRegistered = [] {
    ::testing::AddGlobalTestEnvironment(new InstalledCatalogue);
    return true;
}();

}  // namespace
