// A text read from a view through the document is copied into a buffer the
// serializer keeps for its next read, so the next read of a large text takes
// no new memory for its copy.

#include <gtest/gtest.h>

#include "support/testtypes.h"

TEST(SoapReadCopy, AReadThroughTheDocumentKeepsItsCopyForTheNext) {
    soaptest::registerTestTypes();
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    const cipXMLSoapConfig saved = ser->getConfig();
    cipXMLSoapConfig config = saved;
    config.setDirectRead(false);
    ser->setConfig(config);
    xrchandle<xanysequence> items(xanysequence::create());
    for (int i = 0; i < 5000; ++i)
        items->append(xany(static_cast<std::int32_t>(i)));
    cipXMLSoapCall call;
    call.setName(xstring("count"));
    call.addParam(xstring("items"), xany(static_cast<xobject*>(items.get())));
    const std::string text = ser->writeSoapCall(call);
    for (int read = 0; read < 2; ++read) {
        cipXMLSoapCall back;
        ser->readSoapCall(text, back);
        ASSERT_EQ(back.getParamCount(), 1);
        EXPECT_GE(ser->keptReadCapacity(), text.size());
    }
    ser->setConfig(saved);
    ser->free();
}
