// SOAP texts: a call carrying a registration and a response round-trip
// through their XML texts (which xmllint accepts); failures are logged once
// at level 0 and answer what was made before them.
#include <adapter/debuglog.h>
#include <adapter/soaptext.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "cadadapter_l01_i.h"
#include "oracle.h"

namespace {

// Each test turns SOAP objects or values into XML text and back through mhvxHelper, then reads the
// log to see whether a conversion failed. The log is process-wide state held by DebugLogHolder, so
// it is reset both before and after a test. Reading it through loggedLines closes it, so that call
// comes after the last conversion.
class SoapTexts : public ::testing::Test {
protected:
    // The variable maps drive L: to the test's own folder, which is why "L:\\soap.log" is read
    // back as soap.log in mDir. It is set before the log that uses the path is made.
    void SetUp() override {
        ::setenv("MHVX_DRIVE_L", mDir.path().c_str(), 1);
        DebugLogHolder::instance().reset();
        DebugLogHolder::instance().setLog(new DebugLog("L:\\soap.log", 0, 0));
    }
    void TearDown() override {
        // Lets go of the log while the drive mapping and the folder still exist; mDir is destroyed
        // only after TearDown.
        DebugLogHolder::instance().reset();
        ::unsetenv("MHVX_DRIVE_L");
    }
    // The logged lines without their time prefix.
    std::vector<std::string> loggedLines() {
        // Closed first, so that the file is complete when it is read.
        DebugLogHolder::instance().close();
        // A file that was never written reads as no lines, which the tests take as no failure.
        std::ifstream in(mDir / "soap.log");
        std::vector<std::string> lines;
        // Cuts after the first "]: ", so every line is expected to carry that prefix.
        for (std::string l; std::getline(in, l);)
            lines.push_back(l.substr(l.find("]: ") + 3));
        return lines;
    }
    static bool xmllintAccepts(const xstring& text) {
        // With --noout the exit status alone tells whether the text is well-formed XML.
        return runOracle({"xmllint", "--noout"}, text.str()).status == 0;
    }
    TempDir mDir;
};

// One record, stored under its own name: the tests look it up by that key and count exactly 1.
xrchandle<AppRegistration_L01> registration() {
    xrchandle<AppRegRecordMap_L01> map(AppRegRecordMap_L01::create());
    map->set("CadToolName", xrchandle<AppRegRecord_L01>(new AppRegRecord_L01_i(
                                xstring("CadToolName"), xany(xstring("Unigraphics")), 0,
                                xstring("CAD tool"), 1, 0, 0)));
    return xrchandle<AppRegistration_L01>(
        new AppRegistration_L01_i(xstring("AdapterUG22"), xstring("AdapterUG22"), map));
}

}  // namespace

TEST_F(SoapTexts, ACallRoundTrips) {
    cipXMLSoapCall call;
    xrchandle<xstringsequence> names(xstringsequence::create());
    xrchandle<xanysequence> values(xanysequence::create());
    names->append(xstring("registration"));
    // The handle is a temporary that ends with this statement; afterwards the test relies on the
    // appended value to keep the registration alive.
    values->append(xany(static_cast<xobject*>(registration().get())));
    names->append(xstring("adapterInstallDir"));
    values->append(xany(xstring("C:\\adapter")));
    call.initialize(xstring("AppRegistrar_L01-installAdapter"), nullptr, names, values, false);

    const xstring text = mhvxHelper::soapCallToXML(call);
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(xmllintAccepts(text));
    std::unique_ptr<cipXMLSoapCall> back(mhvxHelper::xmlToSoapCall(text));
    EXPECT_EQ(back->getName(), xstring("AppRegistrar_L01-installAdapter"));
    ASSERT_EQ(back->getParamCount(), 2);
    EXPECT_EQ(back->getParamByName(xstring("adapterInstallDir")).toXString(),
              xstring("C:\\adapter"));
    // A plain pointer that holds nothing itself, so back must outlive its use.
    AppRegistration_L01* reg =
        AppRegistration_L01::softcast(back->getParamByName(xstring("registration")).toObject());
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->getAppName(), xstring("AdapterUG22"));
    xrchandle<AppRegRecord_L01> record;
    ASSERT_TRUE(reg->getRegRecordMap()->find("CadToolName", &record));
    EXPECT_EQ(record->getValue().toXString(), xstring("Unigraphics"));
    // Failures are logged, not thrown, so an empty log is part of the proof of success.
    EXPECT_TRUE(loggedLines().empty());
}

TEST_F(SoapTexts, AResponseAndAValueRoundTrip) {
    cipXMLSoapResponse response;
    response.setName(xstring("AppRegistrar_L01-getAppRegistrationResponse"));
    // The kind has to be set: a response without one cannot be written, as the failure test shows.
    response.setKind(cipXMLSoapResponseValue);
    response.setObject(xany(static_cast<xobject*>(registration().get())));
    const xstring text = mhvxHelper::soapResponseToXML(response);
    EXPECT_TRUE(xmllintAccepts(text));
    cipXMLSoapResponse back;
    mhvxHelper::xmlToSoapResponse(text, back);
    EXPECT_EQ(back.getKind(), cipXMLSoapResponseValue);
    EXPECT_EQ(back.getName(), response.getName());
    AppRegistration_L01* reg = AppRegistration_L01::softcast(back.getObject().toObject());
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(reg->getRegRecordMap()->count(), 1);

    const xstring value = mhvxHelper::xanyToString(xany(std::int32_t{42}));
    EXPECT_TRUE(xmllintAccepts(value));
    EXPECT_EQ(mhvxHelper::stringToXany(value).toInt(), 42);
    EXPECT_TRUE(loggedLines().empty());
}

TEST_F(SoapTexts, EmptyTextsTouchNothing) {
    cipXMLSoapResponse response;
    // Kind and name are filled beforehand so that any overwriting would show.
    response.setKind(cipXMLSoapResponseVoid);
    response.setName(xstring("kept"));
    mhvxHelper::xmlToSoapResponse(xstring(""), response);
    EXPECT_EQ(response.getKind(), cipXMLSoapResponseVoid);
    EXPECT_EQ(response.getName(), xstring("kept"));
    std::unique_ptr<cipXMLSoapCall> call(mhvxHelper::xmlToSoapCall(xstring("")));
    // Empty text still yields a call object, with no parameters and a null name, never a null
    // pointer.
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->getParamCount(), 0);
    EXPECT_TRUE(call->getName().isNull());
    EXPECT_TRUE(loggedLines().empty());
}

TEST_F(SoapTexts, FailuresAreLoggedWithTheOperationsText) {
    EXPECT_TRUE(mhvxHelper::stringToXany(xstring("not <xml")).isUninit());
    // Well-formed XML that is no SOAP call, so it is the content that fails here, not the parsing.
    std::unique_ptr<cipXMLSoapCall> call(mhvxHelper::xmlToSoapCall(xstring("<x/>")));
    EXPECT_EQ(call->getParamCount(), 0);
    cipXMLSoapResponse unset;  // no kind: cannot be written
    EXPECT_TRUE(mhvxHelper::soapResponseToXML(unset).isEmpty());
    const std::vector<std::string> lines = loggedLines();
    // Stops the test here if the count differs, since the lines are indexed below in the order of
    // the three failures.
    ASSERT_EQ(lines.size(), 3u);
    // A search limited to position 0 means "starts with".
    EXPECT_EQ(lines[0].rfind("mhvxHelper::stringToXany: ", 0), 0u) << lines[0];
    // Longer than its prefix, so the failure's own text follows the operation's name.
    EXPECT_GT(lines[0].size(), std::string("mhvxHelper::stringToXany: ").size());
    // The two blanks after the colon belong to the expected text.
    EXPECT_EQ(lines[1].rfind("mhvxHelper::xmlToSoapCall:  ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("mhvxHelper::soapResponseToXML: ", 0), 0u) << lines[2];
    for (const std::string& l : lines)
        EXPECT_EQ(l.find("CIP exception"), std::string::npos) << l;
}
