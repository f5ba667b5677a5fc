#pragma once
// The fixture of the neutral-data SOAP tests: one serializer per test, and
// every text written (or recorded) during the test checked by xmllint when
// it ends.

#include <gtest/gtest.h>

#include <cipsoap/soap.h>

#include <string>
#include <utility>
#include <vector>

#include "ndtest/ndtrace.h"
#include "xmllint.h"

namespace ndtest {

// The type prefix of the module types in texts made by valueText.
inline const std::string kNd = "m:com.zerith.sorwel.impl.nd.";

class NdSoapTest : public ::testing::Test {
protected:
    void SetUp() override { ser = cipXMLSoapSerializer::getInstance(); }
    void TearDown() override {
        ser->free();
        EXPECT_EQ(soaptest::checkRecorded(), "");
    }
    std::string write(xobject* obj) {
        const std::string text = ser->writeObject(xany(obj));
        soaptest::recordMessage(text);
        return text;
    }
    // Writes obj and answers what reading the text gives.
    xany writeRead(xobject* obj) { return ser->readObject(write(obj)); }
    // Writes obj, reads it back, compares the two through reflection, checks
    // that the copy writes the same text, and answers the dump of obj.
    std::string roundTrip(xobject* obj) {
        const std::string text = write(obj);
        const xany back = ser->readObject(text);
        EXPECT_EQ(back.getKind(), xany::Object);
        const std::string written = dumpValue(xany(obj));
        EXPECT_EQ(dumpValue(back), written);
        EXPECT_EQ(write(back.toObject()), text);
        return written;
    }
    // Writes obj with a serializer whose depth limit is `depth` (as a peer
    // with a wider limit would), recorded for xmllint.
    std::string writeWithDepth(xobject* obj, int depth) {
        cipXMLSoapSerializer* wide = cipXMLSoapSerializer::getInstance();
        cipXMLSoapConfig config = wide->getConfig();
        config.setMaxDepth(depth);
        wide->setConfig(config);
        const std::string text = wide->writeObject(xany(obj));
        wide->free();
        soaptest::recordMessage(text);
        return text;
    }
    // Each case's value text (valueText of its body) fails to read as a
    // serialisation failure.
    void expectRefused(const std::vector<std::pair<const char*, std::string>>& cases) {
        for (const auto& [what, body] : cases)
            EXPECT_EQ(raisedBy([&] { ser->readObject(valueText(body)); }).type, "cipXSerialization")
                << what;
    }
    cipXMLSoapSerializer* ser = nullptr;
};

}  // namespace ndtest
