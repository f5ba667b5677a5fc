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

// A response's long text read directly from a memory stream is taken where
// it was received: the value's text lies at the start of the stream's
// buffer. A short text, one with references to replace, and one filling
// less than half of its buffer (which it would keep) are copied. Every value
// reads back exactly as written.
TEST(SoapReadCopy, AResponsesLongTextIsTakenWhereItWasReceived) {
    soaptest::registerTestTypes();
    struct Row {
        std::size_t length;
        bool escaped;    // holds '&', written as a reference
        bool spareRoom;  // a buffer more than twice the text's size
        bool inPlace;
    };
    const Row rows[] = {
        {std::size_t{1} << 20, false, false, true},
        {std::size_t{64} << 10, false, false, true},
        {1000, false, false, false},
        {std::size_t{1} << 20, true, false, false},
        {std::size_t{1} << 20, false, true, false},
    };
    for (const Row& row : rows) {
        std::string text(row.length, ' ');
        for (std::size_t i = 0; i < text.size(); ++i)
            text[i] = static_cast<char>('a' + (i * 11) % 26);
        if (row.escaped)
            text[row.length / 2] = '&';
        cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
        cipXMLSoapResponse response;
        response.setName(xstring("echoResponse"));
        response.setObject(xany(xstring(text)));
        response.setKind(cipXMLSoapResponseValue);
        std::string received = ser->writeSoapResponse(response);
        received.shrink_to_fit();
        if (row.spareRoom)
            received.reserve(3 * received.size());
        btkMemStream in;
        in.Open(btkGetAsciiSerializer());
        in.Adopt(std::move(received));
        const char* const buffer = in.GetData().data();
        cipXMLSoapResponse back;
        ser->readSoapResponseFromXML(in, back);
        ser->free();
        ASSERT_EQ(back.getKind(), cipXMLSoapResponseValue) << row.length;
        const xstring value = back.takeObject().toXString();
        EXPECT_TRUE(value.view() == text) << row.length;
        EXPECT_EQ(value.view().data() == buffer, row.inPlace) << row.length;
    }
}
