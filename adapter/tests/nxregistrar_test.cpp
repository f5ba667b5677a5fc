// The NX application registrar on a simulated installation: NX 4 registered
// under a mapped drive in a file-backed registry, a distribution kit and an
// adapter folder on drives of their own. The default registration, the
// checks by table, install / install again / uninstall with the lines of
// custom_dirs.dat, the Japanese menu against iconv, and writes made to fail
// through winshim's call table.
//
// Divisions, in order:
//   1. The fixture: a simulated installation and the registrar's link
//   2. The default registration and its checks
//   3. Installing and uninstalling
//   4. Failed writes and what an uninstall touches
//   5. The NX adapter's registrar
#include <adapter/nxadapter.h>
#include <adapter/nxregistrar.h>
#include <appadapter_x12_i.h>
#include <coretools/lang.h>
#include <coretools/msgcat.h>
#include <gtest/gtest.h>
#include <mhvxapplaunchexc_i.h>
#include <winshim/syscall.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "oracle.h"

// ===========================================================================
// 1. The fixture: a simulated installation and the registrar's link
// ===========================================================================

namespace {

namespace fs = std::filesystem;

// Reads in binary, so CR LF pairs, zero bytes and the menu's high bytes compare exactly as stored.
// A file that cannot be opened reads as an empty string, so a check for absence needs fs::exists
// instead.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the whole content of an existing file, and makes the folders above it first. The
// temporary stream closes at the end of the statement, so the registrar sees the full text on the
// next line of a test.
void writeRegistrarFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Builds the expected text from the message catalogue by number, so the tests pin which message is
// raised and with which arguments, not its wording. A null argument goes in as an empty text. The
// wide strings are locals because their c_str() pointers have to stay valid during the call.
std::string message(int id, const char* a = nullptr, const char* b = nullptr) {
    const std::u16string wa = xstring(a ? a : "").wide(), wb = xstring(b ? b : "").wide();
    xstring text;
    msg_id_to_xstring(&text, id, wa.c_str(), wb.c_str());
    return text.str();
}

// The description of the XAA that f raises, or a text saying there was none.
template <class F>
std::string xaaText(F&& f) {
    // An XAA is thrown as a pointer, so the catch clause names XAA* and hands it to xcaught before
    // reading it. An exception of an unrelated type passes through and fails the calling test.
    try {
        f();
    } catch (XAA* raw) {
        xcaught<XAA> e(raw);
        return e->getDescription().str();
    }
    return "(no XAA)";
}

// Stands in for the CAD side of the registrar. A test sets the two flags to choose the answers,
// and reads back from shown what the registrar wanted displayed.
class Link : public AppRegistrarLink {
public:
    bool isCadConnected() override { return connected; }
    bool isCadRunning() override { return running; }
    bool showMessage(const char* text, int type) override {
        // Text and type are joined as "text|type", so one string comparison covers both arguments.
        shown.push_back(std::string(text) + "|" + std::to_string(type));
        return true;
    }
    bool connected = false;
    bool running = false;
    std::vector<std::string> shown;
};

// The explicit length is needed because the literal holds zero bytes: without it the string would
// end after three characters. The 16 counts the fifteen bytes written here and the literal's own
// terminating zero. The CR LF inside would show up a copy made in text mode.
const std::string kLoader = std::string("MZ\x90\0\x03\0loader\r\n\xff", 16);
const std::string kMenu = "MENU trellion\r\nBUTTON open\r\n";

class Registrar : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path root = mDir.path();
        ::setenv("MHVX_REGISTRY_DIR", (root / "reg").c_str(), 1);
        ::setenv("MHVX_DRIVE_N", (root / "nx").c_str(), 1);
        ::setenv("MHVX_DRIVE_K", (root / "kit").c_str(), 1);
        ::setenv("MHVX_DRIVE_A", (root / "adapter").c_str(), 1);
        // Values inherited from the shell that runs the tests are dropped, so that the outcome
        // rests on the simulated installation alone. TearDown does not bring them back.
        for (const char* v : {"UGII_ENV_FILE", "UGII_CUSTOM_DIRECTORY_FILE",
                              "UGII_DEFAULT_MENU_DIR", "HOMEDRIVE", "HOMEPATH"})
            ::unsetenv(v);
        fs::create_directories(root / "adapter");
        registerNx("N:\\NX4");
        writeRegistrarFile(root / "nx/NX4/ugii/ugraf.exe", "exe");
        writeRegistrarFile(root / "nx/NX4/ugii/ugii_env.dat",
                           "UGII_ROOT_DIR=${UGII_BASE_DIR}\\ugii\\\n");
        // The template mixes a CR LF line with a 600-character line ended by LF. Since the tests
        // compare the whole file, a line cut short or a line end rewritten on the way would be
        // noticed. custom_dirs.dat itself is not created here.
        writeRegistrarFile(root / "nx/NX4/ugii/menus/custom_dirs.dat_default",
                           "N:\\NX4\\ugii\\startup\r\n" + std::string(600, 'L') + "\n");
        // The registrar is told about K:\i486_nt\obj through kit(), while the recipe and the menu
        // lie under K:\libs. It therefore has to work back from the obj folder to the root of the
        // kit, and this layout must keep the two side by side.
        const fs::path kit = root / "kit/i486_nt/obj";
        writeRegistrarFile(kit / "trellion_loader.dll", kLoader);
        writeRegistrarFile(kit / "ZIP/zip.exe", "zip");
        writeRegistrarFile(root / "kit/libs/q7libs/resources/recipe/ug2gm.gmr", "recipe");
        writeRegistrarFile(root / "kit/libs/q7libs/resources/UG/text/usascii/trellion_app.men",
                           kMenu);
        // The registrar gets the plain address of mLink. mLink is declared before mRegistrar, so
        // it is destroyed after it and the address holds for the registrar's whole life; keep that
        // order.
        mRegistrar = xrchandle<mhvxAppRegistrar_ug>(new mhvxAppRegistrar_ug());
        mRegistrar->setAppAdapter(&mLink);
    }
    // Runs before the members are destroyed, so the registrar's destructor already finds the drive
    // and registry variables gone.
    void TearDown() override {
        for (const char* v : {"MHVX_REGISTRY_DIR", "MHVX_DRIVE_N", "MHVX_DRIVE_K", "MHVX_DRIVE_A"})
            ::unsetenv(v);
    }
    void registerNx(const std::string& base) {
        writeRegistrarFile(
            fs::path(mDir.path()) /
                "reg/HKEY_LOCAL_MACHINE/SOFTWARE/Unigraphics Solutions/NX/4.0/@UGII_BASE_DIR",
            "REG_SZ\n" + base + "\n");
    }
    // A record that is not there gives "(missing)", which keeps it apart from a record holding an
    // empty text. The installation without NX has the latter.
    static std::string text(AppRegistration_L01* reg, const char* name) {
        xrchandle<AppRegRecord_L01> record;
        if (!reg->getRegRecordMap()->find(name, &record))
            return "(missing)";
        return record->getValue().toXString().str();
    }
    // Puts a new record in place of the one under this name. The value may be of any kind, which
    // lets the table of checks store a number, a null or an unset value where a text is expected.
    // The name also serves as the second text argument.
    static void set(AppRegistration_L01* reg, const char* name, const xany& value) {
        reg->getRegRecordMap()->set(name, xrchandle<AppRegRecord_L01>(new AppRegRecord_L01_i(
                                              xstring(name), value, 1, xstring(name), 1, 1, 1)));
    }
    // SetUp creates no K:\elsewhere, so the first entry leads nowhere and an installation succeeds
    // only if the search goes on to the second.
    static xrchandle<xstringsequence> kit() {
        xrchandle<xstringsequence> folders(xstringsequence::create());
        folders->append(xstring("K:\\elsewhere"));
        folders->append(xstring("K:\\i486_nt\\obj"));
        return folders;
    }
    fs::path path(const char* rel) const { return fs::path(mDir.path()) / rel; }
    std::string customDirs() const { return readFile(path("nx/NX4/ugii/menus/custom_dirs.dat")); }

    // Declared first and so destroyed last, after the registrar that works on files inside it.
    TempDir mDir;
    Link mLink;
    xrchandle<mhvxAppRegistrar_ug> mRegistrar;
    // The folder the registrar makes below the installation directory "A:\ad" that the tests pass.
    // The same text is the line added to custom_dirs.dat and the value of CADRegisteredDirectory.
    const std::string kFolder = "A:\\ad\\i486_nt\\ugnx22";
};

}  // namespace

// ===========================================================================
// 2. The default registration and its checks
// ===========================================================================

TEST_F(Registrar, TheDefaultRegistrationOfAnInstalledNx) {
    xrchandle<AppRegistration_L01> reg = mRegistrar->getAppRegistration();
    EXPECT_EQ(reg->getAppName(), xstring("AdapterUG22"));
    EXPECT_EQ(reg->getAppLocalizedName(), xstring("AdapterUG22"));
    struct Row {
        const char* name;
        std::string value;
        int type, message;
        bool required, editable, visible;
    };
    // The rows stand in the order in which the records must be created, since the loop reads the
    // keys by index. In them type 0 goes with plain texts, 1 with paths of files and 2 with the
    // load point, a folder ending in a backslash. The recorded version is 22.0 although the
    // registry key is 4.0. The key spelled "CadToolPathToEnviromentFile" is looked up in exactly
    // that form.
    const Row rows[] = {
        {"CadToolName", "Unigraphics", 0, 98877478, true, false, false},
        {"CadToolMajorVersion", "22", 0, 98877479, true, false, false},
        {"CadToolMinorVersion", "0", 0, 98877480, true, false, false},
        {"CadToolLoadPoint", "N:\\NX4\\ugii\\", 2, 98877481, true, true, true},
        {"CADStartupCommand", "N:\\NX4\\ugii\\ugraf.exe", 1, 98877482, true, true, true},
        {"CadToolPathToEnviromentFile", "N:\\NX4\\ugii\\ugii_env.dat", 1, 98877485, true, true,
         true},
        {"CadToolPathToCustomDirs", "N:\\NX4\\ugii\\menus\\custom_dirs.dat", 1, 98877486, true,
         true, true},
    };
    AppRegRecordMap_L01* map = reg->getRegRecordMap().get();
    // An assertion, not an expectation, because the loop below indexes seven keys and rows.
    ASSERT_EQ(map->count(), 7);
    for (int i = 0; i < 7; ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.name);
        xstring key;
        ASSERT_TRUE(map->getKeyAt(i, &key));  // created in this order
        EXPECT_EQ(key, xstring(r.name));
        xrchandle<AppRegRecord_L01> rec;
        ASSERT_TRUE(map->find(r.name, &rec));
        EXPECT_EQ(rec->getName(), xstring(r.name));
        EXPECT_EQ(rec->getValue().getKind(), xany::String);
        EXPECT_EQ(rec->getValue().toXString().str(), r.value);
        EXPECT_EQ(rec->getType(), r.type);
        EXPECT_EQ(rec->getLocalizedName().str(), message(r.message));
        EXPECT_FALSE(rec->getLocalizedName().isEmpty());
        EXPECT_EQ(rec->getisRequired(), r.required ? 1 : 0);
        EXPECT_EQ(rec->getisEditable(), r.editable ? 1 : 0);
        EXPECT_EQ(rec->getisVisible(), r.visible ? 1 : 0);
    }
    // The custom-directories file was made from NX's template.
    EXPECT_EQ(customDirs(), readFile(path("nx/NX4/ugii/menus/custom_dirs.dat_default")));
    // A new object each time.
    xrchandle<AppRegistration_L01> again = mRegistrar->getAppRegistration();
    // Callers may change the registration they get, as most tests here do. If the registrar handed
    // out a shared object, one caller's changes would turn up in the next caller's registration.
    EXPECT_NE(again.get(), reg.get());
    EXPECT_EQ(text(again.get(), "CadToolLoadPoint"), "N:\\NX4\\ugii\\");
    EXPECT_NO_THROW(mRegistrar->validateAppRegistration(reg));
}

TEST_F(Registrar, ACustomDirsFileThatCannotBeMadeStopsTheRegistration) {
    // With neither custom_dirs.dat nor its template present there is nothing to make the file
    // from, and getAppRegistration has to raise an error instead of returning a registration that
    // names a missing file.
    fs::remove(path("nx/NX4/ugii/menus/custom_dirs.dat_default"));
    std::string description = "(none)";
    try {
        mRegistrar->getAppRegistration();
    } catch (XApplicationLaunch* raw) {
        xcaught<XApplicationLaunch> e(raw);
        description = e->getDescription().str();
    }
    EXPECT_EQ(description, message(98877527));
}

TEST_F(Registrar, WithoutNxTheFourPathsAreEmptyTexts) {
    // Removes the whole registry, so no NX is found. The registration still comes back with all
    // seven records, and a caller can fill in the paths; a path that could not be derived is an
    // empty text and not a missing record.
    fs::remove_all(path("reg"));
    xrchandle<AppRegistration_L01> reg = mRegistrar->getAppRegistration();
    EXPECT_EQ(reg->getRegRecordMap()->count(), 7);
    for (const char* name : {"CadToolLoadPoint", "CADStartupCommand", "CadToolPathToEnviromentFile",
                             "CadToolPathToCustomDirs"}) {
        xrchandle<AppRegRecord_L01> rec;
        ASSERT_TRUE(reg->getRegRecordMap()->find(name, &rec));
        EXPECT_TRUE(rec->getValue().toXString().isEmpty()) << name;
    }
    EXPECT_EQ(text(reg.get(), "CadToolName"), "Unigraphics");
}

TEST_F(Registrar, ChecksOfARegistrationByTable) {
    // Each row changes one thing in an otherwise valid registration and gives the full text
    // expected. Two kinds of failure recur: a record that is missing or holds no text is reported
    // by name with 98848840, and a path to a file that does not exist is reported by that path
    // with 98848822.
    struct Row {
        const char* what;
        std::function<void(AppRegistration_L01*)> change;
        std::string expected;
    };
    const std::string loadPointMsg = message(98848821, "N:\\NX4\\ugii", message(98877524).c_str());
    const std::vector<Row> rows = {
        {"no map", [](AppRegistration_L01* r) { r->setRegRecordMap(nullptr); },
         message(98848840, "AppRegRecordMap")},
        {"custom dirs missing",
         [](AppRegistration_L01* r) { r->getRegRecordMap()->remove("CadToolPathToCustomDirs"); },
         message(98848840, "CadToolPathToCustomDirs")},
        {"custom dirs not a text",
         [](AppRegistration_L01* r) { set(r, "CadToolPathToCustomDirs", xany(std::int32_t{5})); },
         message(98848840, "CadToolPathToCustomDirs")},
        {"custom dirs never set",
         [](AppRegistration_L01* r) { set(r, "CadToolPathToCustomDirs", xany::uninit()); },
         message(98848840, "CadToolPathToCustomDirs")},
        {"custom dirs absent",
         [](AppRegistration_L01* r) { set(r, "CadToolPathToCustomDirs", xany("N:\\no.dat")); },
         message(98848822, "N:\\no.dat")},
        {"environment file missing",
         [](AppRegistration_L01* r) {
             r->getRegRecordMap()->remove("CadToolPathToEnviromentFile");
         },
         message(98848840, "CadToolPathEnvironmentFile")},
        {"environment file absent",
         [](AppRegistration_L01* r) { set(r, "CadToolPathToEnviromentFile", xany("N:\\e.dat")); },
         message(98848822, "N:\\e.dat")},
        {"load point missing",
         [](AppRegistration_L01* r) { r->getRegRecordMap()->remove("CadToolLoadPoint"); },
         message(98848840, "CadToolLoadPoint")},
        {"load point without NX",
         [](AppRegistration_L01* r) { set(r, "CadToolLoadPoint", xany("N:\\NX4")); },
         message(98848821, "N:\\NX4", message(98877524).c_str())},
        {"load point not the registered text",
         [](AppRegistration_L01* r) { set(r, "CadToolLoadPoint", xany("N:\\NX4\\ugii")); },
         loadPointMsg},
        {"startup command missing",
         [](AppRegistration_L01* r) { r->getRegRecordMap()->remove("CADStartupCommand"); },
         message(98848840, "CADStartupCommand")},
        {"startup command null",
         [](AppRegistration_L01* r) { set(r, "CADStartupCommand", xany::null()); },
         message(98848840, "CADStartupCommand")},
        {"startup command absent",
         [](AppRegistration_L01* r) { set(r, "CADStartupCommand", xany("N:\\x.exe")); },
         message(98848822, "N:\\x.exe")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh registration for each row keeps one row's change from hiding or causing the
        // failure of the next.
        xrchandle<AppRegistration_L01> reg = mRegistrar->getAppRegistration();
        row.change(reg.get());
        EXPECT_EQ(xaaText([&] { mRegistrar->validateAppRegistration(reg); }), row.expected);
    }
    // A connected CAD side stops validate and uninstall before anything else.
    mLink.connected = true;
    // The null registration is deliberate: getting the message about the connection shows that the
    // link is asked before the registration is touched.
    EXPECT_EQ(xaaText([&] { mRegistrar->validateAppRegistration(nullptr); }), message(98893910));
    EXPECT_EQ(xaaText([&] { mRegistrar->uninstallAdapter(nullptr); }), message(98893910));
}

// ===========================================================================
// 3. Installing and uninstalling
// ===========================================================================

TEST_F(Registrar, InstallInstallAgainUninstall) {
    xrchandle<AppRegistration_L01> reg = mRegistrar->getAppRegistration();
    // Has to follow getAppRegistration, which creates custom_dirs.dat as a side effect. Read
    // earlier, it would give an empty string.
    const std::string before = customDirs();
    mRegistrar->installAdapter(reg, kit(), "A:\\ad");

    // The installation adds its results to the registration it was given. uninstallAdapter later
    // reads the folder from CADRegisteredDirectory, so it needs this same object or one with that
    // record.
    EXPECT_EQ(text(reg.get(), "CADRegisteredDirectory"), kFolder);
    EXPECT_EQ(text(reg.get(), "GLIMMAR_HOME"), "K:\\libs\\q7libs\\resources\\");
    EXPECT_EQ(text(reg.get(), "ZIP_EXEC"), "K:\\i486_nt\\obj\\ZIP\\zip.exe");
    xrchandle<AppRegRecord_L01> rec;
    ASSERT_TRUE(reg->getRegRecordMap()->find("CADRegisteredDirectory", &rec));
    EXPECT_EQ(rec->getLocalizedName(), xstring("CAD Registered Directory Location"));
    EXPECT_EQ(rec->getisRequired(), 1);
    EXPECT_EQ(rec->getisVisible(), 0);
    ASSERT_TRUE(reg->getRegRecordMap()->find("ZIP_EXEC", &rec));
    EXPECT_EQ(rec->getisRequired(), 0);
    EXPECT_EQ(readFile(path("adapter/ad/i486_nt/ugnx22/startup/trellion_loader.dll")), kLoader);
    EXPECT_EQ(readFile(path("adapter/ad/i486_nt/ugnx22/startup/trellion_app.men")), kMenu);
    // The new entry is written as a line break followed by the folder, with no line break after
    // it. As the template already ends in LF, an empty line comes to stand between the old content
    // and the entry.
    EXPECT_EQ(customDirs(), before + "\n" + kFolder);
    EXPECT_TRUE(mLink.shown.empty());

    // Installed again, with blanks after the registered line: not added twice.
    writeRegistrarFile(path("nx/NX4/ugii/menus/custom_dirs.dat"),
                       customDirs() + "  \r\nN:\\other\n");
    const std::string withBlanks = customDirs();
    mRegistrar->installAdapter(reg, kit(), "A:\\ad");
    // The entry now reads as the folder followed by two blanks and CR LF. It must still count as
    // present, so the comparison has to ignore blanks and the carriage return at the end of a
    // line.
    EXPECT_EQ(customDirs(), withBlanks);

    // Removal: every line of the folder goes, all others stay as they were.
    writeRegistrarFile(path("nx/NX4/ugii/menus/custom_dirs.dat"), customDirs() + kFolder + "\n");
    mRegistrar->uninstallAdapter(reg);
    // The file held the old content, an empty line, the folder with blanks, "N:\other" and the
    // folder again. Both folder lines go, whatever follows them on the line, while the empty line
    // from the first installation stays.
    EXPECT_EQ(customDirs(), before + "\nN:\\other\n");
    // The folders the installation made are removed up to i486_nt, but the installation directory
    // chosen by the caller is kept even when it is left empty.
    EXPECT_FALSE(fs::exists(path("adapter/ad/i486_nt")));
    EXPECT_TRUE(fs::exists(path("adapter/ad")));
}

TEST_F(Registrar, ANewCustomDirsFileAndNxRunning) {
    xrchandle<AppRegistration_L01> reg = mRegistrar->getAppRegistration();
    set(reg.get(), "CadToolPathToCustomDirs", xany("A:\\new\\custom_dirs.dat"));
    // Only the folder is made, so the installation has to create the file itself. It starts with
    // the same line break as an entry added to an existing file.
    fs::create_directories(path("adapter/new"));
    // A running NX does not stop an installation, unlike a connected CAD side, which stops
    // validation and removal. The work is done and the user gets one message of type 1.
    mLink.running = true;
    mRegistrar->installAdapter(reg, kit(), "A:\\ad");
    EXPECT_EQ(readFile(path("adapter/new/custom_dirs.dat")), "\n" + kFolder);
    ASSERT_EQ(mLink.shown.size(), 1u);
    EXPECT_EQ(mLink.shown[0], message(98922584, message(98877524).c_str()) + "|1");
}

TEST_F(Registrar, MissingItemsAreReportedTogether) {
    fs::remove(path("kit/i486_nt/obj/trellion_loader.dll"));
    fs::remove(path("kit/libs/q7libs/resources/UG/text/usascii/trellion_app.men"));
    fs::remove(path("kit/i486_nt/obj/ZIP/zip.exe"));  // optional
    xrchandle<AppRegistration_L01> reg = mRegistrar->getAppRegistration();
    // One exception lists every required file that is missing, each by its path from the root of
    // the kit and closed by a line feed, the loader before the menu. The zip program is missing
    // too but is not listed, as it is optional.
    EXPECT_EQ(xaaText([&] { mRegistrar->installAdapter(reg, kit(), "A:\\ad"); }),
              message(98848822,
                      "\\i486_nt\\obj\\trellion_loader.dll\n"
                      "\\libs\\q7libs\\resources\\UG\\text\\usascii\\trellion_app.men\n"));
    EXPECT_EQ(xaaText([&] { mRegistrar->installAdapter(reg, nullptr, "A:\\ad"); }),
              message(98848840, "distroPath"));
    // Holds for both calls above: the sources are checked before anything is created, so a refused
    // installation leaves no half-filled folder behind.
    EXPECT_FALSE(fs::exists(path("adapter/ad")));
}

TEST_F(Registrar, NoCustomDirsRecordIsReportedNotIgnored) {
    xrchandle<AppRegistration_L01> reg = mRegistrar->getAppRegistration();
    reg->getRegRecordMap()->remove("CadToolPathToCustomDirs");
    EXPECT_EQ(xaaText([&] { mRegistrar->installAdapter(reg, kit(), "A:\\ad"); }),
              message(98848840, "CadToolPathToCustomDirs"));
    EXPECT_EQ(xaaText([&] { mRegistrar->uninstallAdapter(reg); }),
              message(98848840, "CadToolPathToCustomDirs"));
    // The missing record was noticed before the first copy; otherwise files would be installed
    // that no line of custom_dirs.dat refers to.
    EXPECT_FALSE(fs::exists(path("adapter/ad")));
    // A new registration is needed here, because the first one would fail again on its removed
    // record. This one has not been through an installation, so it has no CADRegisteredDirectory
    // and its removal is refused by that name.
    xrchandle<AppRegistration_L01> other = mRegistrar->getAppRegistration();
    EXPECT_EQ(xaaText([&] { mRegistrar->installAdapter(other, kit(), ""); }),
              message(98848840, "adapterInstallDir"));
    EXPECT_EQ(xaaText([&] { mRegistrar->uninstallAdapter(other); }),
              message(98848840, "CADRegisteredDirectory"));
}

TEST_F(Registrar, TheJapaneseMenuIsConvertedToShiftJis) {
    // "ファイル 開く" and half-width katakana, in EUC-JP.
    const OracleResult euc = iconv("UTF-8", "EUC-JP-MS",
                                   "MENU \xe3\x83\x95\xe3\x82\xa1\xe3\x82"
                                   "\xa4\xe3\x83\xab \xe9\x96\x8b\xe3\x81\x8f "
                                   "\xef\xbd\xb1\n");
    ASSERT_EQ(euc.status, 0);
    // The expected bytes come from iconv and not from the product's own conversion, so an error in
    // that conversion cannot hide in both sides of the comparison.
    const OracleResult sjis = iconv("EUC-JP-MS", "CP932", euc.out);
    ASSERT_EQ(sjis.status, 0);
    // For Japanese the source is a .euc file in its own language folder, yet it is installed under
    // the same name, trellion_app.men, as the English menu.
    writeRegistrarFile(path("kit/libs/q7libs/resources/UG/text/japanese/trellion_app.euc"),
                       euc.out);
    lang_set_current(CT_LANG_JAPANESE);
    ASSERT_STREQ(lang_find_entry(lang_get_current())->name, "japanese");
    xrchandle<AppRegistration_L01> reg = mRegistrar->getAppRegistration();
    mRegistrar->installAdapter(reg, kit(), "A:\\ad");
    EXPECT_EQ(readFile(path("adapter/ad/i486_nt/ugnx22/startup/trellion_app.men")), sjis.out);
    // A target that cannot be written is reported like a failed copy.
    fs::remove(path("adapter/ad/i486_nt/ugnx22/startup/trellion_app.men"));
    // A folder in the file's place makes opening it for writing fail even for a user whom file
    // permissions would not stop. The first installation left a file there, so it has to be
    // removed beforehand.
    fs::create_directories(path("adapter/ad/i486_nt/ugnx22/startup/trellion_app.men"));
    EXPECT_EQ(xaaText([&] { mRegistrar->installAdapter(reg, kit(), "A:\\ad"); }),
              message(98848826, "K:\\libs\\q7libs\\resources\\UG\\text\\japanese\\trellion_app.euc",
                      (kFolder + "\\startup\\trellion_app.men").c_str()));
    // The language stays set after the test ends, so it is put back for the tests that follow,
    // whose kit has just the usascii menu.
    lang_set_current(CT_LANG_ENGLISH);
}

// ===========================================================================
// 4. Failed writes and what an uninstall touches
// ===========================================================================

namespace {

// Fails like write on a full disk: no byte is taken, the result is -1 and errno says why.
ssize_t failingWrite(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
}

}  // namespace

TEST_F(Registrar, FailedWritesLeaveTheFilesWhole) {
    xrchandle<AppRegistration_L01> reg = mRegistrar->getAppRegistration();
    const std::string customPath = text(reg.get(), "CadToolPathToCustomDirs");
    const std::string original = customDirs();
    {
        // The override lasts until the end of the block, which is why the block exists. The
        // message expected names custom_dirs.dat, so the failure has to surface at that file and
        // not at one of the copies.
        winshim::sys::ScopedOverride full("write", &failingWrite);
        EXPECT_EQ(xaaText([&] { mRegistrar->installAdapter(reg, kit(), "A:\\ad"); }),
                  message(98848823, customPath.c_str()));
    }
    EXPECT_EQ(customDirs(), original);
    // A copy that cannot be made (a folder where the library goes).
    fs::remove(path("adapter/ad/i486_nt/ugnx22/startup/trellion_loader.dll"));
    fs::create_directories(path("adapter/ad/i486_nt/ugnx22/startup/trellion_loader.dll"));
    EXPECT_EQ(xaaText([&] { mRegistrar->installAdapter(reg, kit(), "A:\\ad"); }),
              message(98848826, "K:\\i486_nt\\obj\\trellion_loader.dll",
                      (kFolder + "\\startup\\trellion_loader.dll").c_str()));
    // fs::remove also takes away an empty folder, which clears the obstacle so that the next
    // installation can succeed and give a new state to compare with.
    fs::remove(path("adapter/ad/i486_nt/ugnx22/startup/trellion_loader.dll"));
    mRegistrar->installAdapter(reg, kit(), "A:\\ad");
    const std::string installed = customDirs();
    {
        winshim::sys::ScopedOverride full("write", &failingWrite);
        EXPECT_EQ(xaaText([&] { mRegistrar->uninstallAdapter(reg); }),
                  message(98848823, customPath.c_str()));
    }
    // The removal failed while rewriting the file, and the entry must still be there in full: a
    // file cut short would lose the user's other folders as well.
    EXPECT_EQ(customDirs(), installed);
    // Comes after both failed writes, so a temporary file left beside custom_dirs.dat by either of
    // them is found.
    for (const auto& entry : fs::directory_iterator(path("nx/NX4/ugii/menus")))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

TEST_F(Registrar, UninstallTouchesOnlyWhatTheInstallationMade) {
    xrchandle<AppRegistration_L01> reg = mRegistrar->getAppRegistration();
    mRegistrar->installAdapter(reg, kit(), "A:\\ad");
    // Something of the user's beside the installed files stays, with its folder.
    writeRegistrarFile(path("adapter/ad/i486_nt/ugnx22/startup/user.men"), "mine");
    // The removal takes the installed files one by one and drops a folder when nothing is left in
    // it. The user's file therefore keeps the startup folder and those above it.
    mRegistrar->uninstallAdapter(reg);
    EXPECT_TRUE(fs::exists(path("adapter/ad/i486_nt/ugnx22/startup/user.men")));
    EXPECT_FALSE(fs::exists(path("adapter/ad/i486_nt/ugnx22/startup/trellion_loader.dll")));

    // A registered folder the installation did not make is left alone; its
    // line still goes.
    writeRegistrarFile(path("adapter/important/data.txt"), "keep");
    set(reg.get(), "CADRegisteredDirectory", xany("A:\\important"));
    // Separates the two halves of a removal. The line is matched by the text of the record and
    // goes, whereas deleting files depends on what an installation puts there, and data.txt is not
    // part of that.
    writeRegistrarFile(path("nx/NX4/ugii/menus/custom_dirs.dat"), "A:\\important\nN:\\x\n");
    mRegistrar->uninstallAdapter(reg);
    EXPECT_EQ(readFile(path("adapter/important/data.txt")), "keep");
    EXPECT_EQ(customDirs(), "N:\\x\n");
}

// ===========================================================================
// 5. The NX adapter's registrar
// ===========================================================================

namespace {

// Records messages in the same "text|type" form as Link, which shows what reaches the client at
// the far end of the adapter.
class ShowingClient : public Client_X12_i {
public:
    void showMsg(const char* msg, int type) override {
        shown.push_back(std::string(msg) + "|" + std::to_string(type));
    }
    std::vector<std::string> shown;
};

class OneClientFactory : public ClientFactory_X12_i {
public:
    // Gives the same client whatever name is asked for, so the test can look at the one object
    // that receives the messages.
    xrchandle<Client_X12> getClient(const char*) override { return client; }
    xrchandle<Client_X12> client;
};

}  // namespace

TEST_F(Registrar, TheNxAdapterAnswersItsRegistrar) {
    xrchandle<Adapter_X12> adapter = xrchandle<Adapter_X12>::adopt(mhvxGetAdapter_X12());
    xrchandle<OneClientFactory> factory(new OneClientFactory());
    // The plain pointer is kept for reading shown later. The factory's handle keeps the client
    // alive, and the factory lives to the end of the test.
    auto* client = new ShowingClient();
    factory->client = client;
    adapter->initialize(xrchandle<ClientFactory_X12>(factory.get()));
    xrchandle<AppAdapter_X12> app = adapter->getAppAdapter();
    auto* registrar = dynamic_cast<mhvxAppRegistrar_ug*>(app->getAppRegistrar().get());
    ASSERT_NE(registrar, nullptr);
    // Keeps the registrar alive once the adapter is released below; without this handle the last
    // check could read a destroyed object.
    xrchandle<AppRegistrar_L01> kept(registrar);
    AppRegistrarLink* link = registrar->getAppAdapter();
    // The link is the application adapter itself, seen through its other base class, and not a
    // separate object.
    ASSERT_EQ(link, dynamic_cast<AppRegistrarLink*>(app.get()));
    EXPECT_FALSE(link->isCadConnected());  // nothing listens: no wait, no launch
    EXPECT_FALSE(link->isCadRunning());
    EXPECT_TRUE(link->showMessage("installed", 1));
    EXPECT_EQ(client->shown, std::vector<std::string>{"installed|1"});
    // No CAD side: the check goes on to the registration itself.
    EXPECT_NO_THROW(registrar->validateAppRegistration(registrar->getAppRegistration()));

    // The adapter gone, the registrar it handed out no longer refers to it.
    app = nullptr;
    // Both handles must be released before the check, since either could keep the adapter alive.
    // The registrar holds a plain pointer to it, which has to become null at that moment; the
    // local link must not be used from here on.
    adapter = nullptr;
    EXPECT_EQ(registrar->getAppAdapter(), nullptr);
}
