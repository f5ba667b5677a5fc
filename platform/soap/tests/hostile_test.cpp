// Malformed and hostile texts: each is refused with cipXSerialization by the
// reader and answered with a well-formed fault by the serving side; none
// crashes, aborts or allocates without bound.

#include <gtest/gtest.h>

#include <cstdlib>

#include "cipsoap/loopback.h"
#include "support/testtypes.h"
#include "xmllint.h"
#include "xobject/xblockpool.h"

using namespace soaptest;

namespace {

// Feeds broken, oversized and unusual SOAP texts to the reader, and checks that each outcome is a
// clear refusal or the right value. Texts for the op call are pasted together from a fixed head,
// raw parameter markup and a fixed tail, and the fixture supplies one proxy map holding a single
// Greeter. The same table of bad texts drives both the reader and the loopback server; later tests
// change limits, prefixes, field order and text pieces, and the last ones watch parser and pool
// memory. Some cases cut the head at "<S:Body>" or "<op>", so those spellings must stay.
const std::string kHead =
    "<?xml version=\"1.0\"?><S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:mx=\"http://localhost/cipsoap/marker/\" xmlns:t=\"http://localhost/mhvx/test/\" "
    "xmlns:cip=\"http://localhost/encodings/2003/cip/\"><S:Body><op>";
const std::string kTail = "</op></S:Body></S:Envelope>";

// Pastes params in unescaped, which is what lets a case put malformed markup or raw bytes inside
// an otherwise sound envelope.
std::string call(const std::string& params) { return kHead + params + kTail; }

// Builds balanced elements, so depth is the only thing unusual about them: nested(2) gives
// "<a><a></a></a>".
std::string nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<a>";
    for (int i = 0; i < depth; ++i)
        s += "</a>";
    return s;
}

// Builds an int sequence parameter named p with n items. Inside call() the text has n + 4
// elements, counting Envelope, Body, op and p, which is the number to hold against an element
// limit.
std::string items(int n) {
    std::string s = "<p xsi:type=\"cip:com.zerith.cipjava.intseq_i\">";
    for (int i = 0; i < n; ++i)
        s += "<i>1</i>";
    return s + "</p>";
}

struct Hostile {
    // Appears in failure messages, and ReaderRaisesSerialization also picks the two cases it skips
    // by this text, so renaming one of those means changing the test as well.
    const char* what;
    // A std::string and not a C string, because one case carries a NUL byte in the middle.
    std::string text;
};

// A case should have one defect, with the rest in order, so that a refusal can be put down to it.
// Both table tests run over the whole list, so a new entry must be refused by the reader and
// answered with a fault by the server. The NUL case passes its length, 8, since a plain literal
// would end at the NUL and leave just "<a>".
std::vector<Hostile> cases() {
    return {
        {"empty", ""},
        {"not xml", "hello"},
        {"unclosed", "<a><b></a>"},
        {"nul byte", std::string("<a>\0</a>", 8)},
        {"entity bomb",
         "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaa\"><!ENTITY b "
         "\"&a;&a;&a;&a;\">]><l>&b;</l>"},
        {"external entity", "<!DOCTYPE x [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><x>&e;</x>"},
        {"wrong root", "<Envelope><Body><op/></Body></Envelope>"},
        {"no body", kHead.substr(0, kHead.find("<S:Body>")) + "</S:Envelope>"},
        {"empty body", kHead.substr(0, kHead.find("<op>")) + "</S:Body></S:Envelope>"},
        {"undeclared prefix", call("<this q:x=\"1\"/>")},
        {"unknown wire name", call("<this xsi:type=\"t:NoSuchType\"/>")},
        {"unknown xsd type", call("<this xsi:type=\"xsd:hexBinary\">00</this>")},
        {"bad int", call("<this xsi:type=\"xsd:int\">12x</this>")},
        {"int overflow", call("<this xsi:type=\"xsd:int\">99999999999</this>")},
        {"bad boolean", call("<this xsi:type=\"xsd:boolean\">yes</this>")},
        {"bad base64", call("<this xsi:type=\"xsd:string\" mx:enc=\"base64\">!!!</this>")},
        {"unknown encoding", call("<this xsi:type=\"xsd:string\" mx:enc=\"rot13\">x</this>")},
        {"text with elements", call("<this xsi:type=\"xsd:string\"><x/></this>")},
        {"wrong kind in field",
         call("<this xsi:type=\"t:Sample\"><Count xsi:type=\"xsd:int\">many</Count></this>")},
        {"object where text is due",
         call("<this xsi:type=\"t:Sample\"><Text xsi:type=\"t:Sample\"/></this>")},
        {"struct where sequence is due",
         call("<this xsi:type=\"t:Sample\"><Numbers xsi:type=\"t:Sample\"/></this>")},
        {"unknown reference", call("<this mx:ref=\"Nobody#9\" mx:owner=\"receiver\"/>")},
        {"sender reference to a struct",
         call("<this xsi:type=\"t:Sample\" mx:ref=\"X#1\" mx:owner=\"sender\"/>")},
        {"interface by value", call("<this xsi:type=\"t:Greeter\"/>")},
        {"unknown owner", call("<this mx:ref=\"Greeter#1\" mx:owner=\"thief\"/>")},
        {"reference named with a control character",
         call("<this xsi:type=\"t:Greeter\" mx:ref=\"G&#x8;reeter#2\" mx:owner=\"sender\"/>")},
        {"array with missing cells", call("<this xsi:type=\"t:Matrix\"><i>1</i></this>")},
        {"dictionary entry without key", call("<this "
                                              "xsi:type=\"cip:com.zerith.cipjava.stringdict_i\"><"
                                              "entry><value>v</value></entry></this>")},
        {"dictionary null key",
         call("<this xsi:type=\"cip:com.zerith.cipjava.stringdict_i\"><entry><key "
              "xsi:nil=\"true\"/></entry></this>")},
        {"bad discriminator", call("<this xsi:type=\"t:Shape\"><discr>one</discr></this>")},
        {"bad xsi:type", call("<this xsi:type=\"a:b:c\"/>")},
        {"parameter name with two colons", call("<t:a:b xsi:type=\"xsd:int\">1</t:a:b>")},
        {"parameter name with an empty prefix", call("<:a xsi:type=\"xsd:int\">1</:a>")},
        {"call name with two colons",
         kHead.substr(0, kHead.find("<op>")) + "<t:op:x/></S:Body></S:Envelope>"},
        {"field name with two colons",
         call("<this xsi:type=\"t:Sample\"><t:Count:x>1</t:Count:x></this>")},
        {"discriminator of another type", call("<this xsi:type=\"t:Shape\"><discr "
                                               "xsi:type=\"xsd:string\">1</discr></this>")},
        {"two discriminators",
         call("<this xsi:type=\"t:Shape\"><discr>1</discr><discr>2</discr></this>")},
        {"deep nesting", call("<this>" + nested(5000) + "</this>")},
        {"target not an object", call("<who xsi:type=\"xsd:string\">x</who>")},
        {"null target", call("<this xsi:nil=\"true\"/>")},
        {"invalid UTF-8 in text", call("<this xsi:type=\"xsd:string\">a\xff\xfe</this>")},
        {"overlong UTF-8 in a name", call("<th\xc1\xa9s xsi:type=\"xsd:string\">x</th\xc1\xa9s>")},
        {"surrogate in UTF-8", call("<this xsi:type=\"xsd:string\">\xed\xa0\x80</this>")},
        {"control character in text", call("<this xsi:type=\"xsd:string\">a\x01b</this>")},
        {"nested doctype sections", "<!DOCTYPE x [" + std::string(100000, '<') + "]><x/>"},
        {"element of another type in a sequence",
         call("<this xsi:type=\"t:SampleSeq\"><item xsi:type=\"t:Shape\"/></this>")},
        {"value of another type in a dictionary",
         call("<this xsi:type=\"t:SampleDict\"><entry><key>k</key><value "
              "xsi:type=\"t:Shape\"/></entry></this>")},
        {"thousands of namespace declarations",
         [] {
             // Puts 3000 declarations on one start tag, from xmlns:n0 to xmlns:n2999. The int
             // value itself is valid, so the number of declarations is what has to be refused. The
             // lambda is called on the spot because a loop cannot stand in an initializer list.
             std::string decls;
             for (int i = 0; i < 3000; ++i)
                 decls += " xmlns:n" + std::to_string(i) + "=\"urn:x\"";
             return call("<this" + decls + " xsi:type=\"xsd:int\">1</this>");
         }()},
        {"reference of another type in a field",
         call("<this xsi:type=\"t:Sample\"><Child mx:ref=\"Greeter#1\" "
              "mx:owner=\"receiver\"/></this>")},
    };
}

class HostileText : public ::testing::Test {
protected:
    // Publishes Greeter#1 before each test, so that the cases naming it with a bad owner or in a
    // field of another type fail for that reason and not because the name is unknown.
    void SetUp() override {
        registerTestTypes();
        map.putObject("Greeter#1",
                      static_cast<xobject*>(static_cast<Greeter*>(new GreeterImpl("Hello"))));
    }
    // Checks the answers a test passed to recordMessage once its body is over; an empty string
    // means there was no complaint.
    void TearDown() override { EXPECT_EQ(checkRecorded(), ""); }
    // Serializers and servers are given this map's address. As a fixture member it outlives the
    // ones a test body creates.
    TestProxyMap map;
};

// A case passes only if the read throws cipXSerialization with a description that is not empty.
// Another exception type is not caught here and fails the test through GoogleTest.
TEST_F(HostileText, ReaderRaisesSerialization) {
    for (const Hostile& h : cases()) {
        if (std::string(h.what) == "target not an object" || std::string(h.what) == "null target")
            continue;  // well-formed calls
        // Taken anew for each case and freed at its end, so a refused text is not followed by
        // another on the same reader.
        cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
        ser->setProxyMap(&map);
        cipXMLSoapCall c;
        try {
            ser->readSoapCall(h.text, c);
            ADD_FAILURE() << h.what << ": accepted";
        } catch (cipXSerialization* raw) {
            // The exception is thrown as a pointer, so the handler has to name the pointer type;
            // catching by reference would not match.
            xcaught<cipXSerialization> e(raw);
            EXPECT_FALSE(e->getDescription().isEmpty()) << h.what;
        }
        ser->free();
    }
}

// Sends the same table through the serving side, where a refusal has to come back as a fault in
// the answer and not as an exception out of handle().
TEST_F(HostileText, ServerAnswersWithFaults) {
    int handled = 0;
    cipXMLSoapLoopbackServer server(
        "Peer", &map, [&](xrcunihandle<xobject> target, cipXMLSoapCall&, cipXMLSoapResponse& r) {
            // Counted before the target is looked at, so the call that throws below is included.
            // The "target not an object" case must be turned away before this point, or the final
            // count would be 2.
            ++handled;
            if (!target)
                xthrow(xrcunihandle<xthrowable>(new cipXException("No target")));
            r.setKind(1);
        });
    for (const Hostile& h : cases()) {
        const std::string answer = server.handle(h.text);
        // Looks for the writer's own SOAP-ENV prefix, not the S prefix that the request texts use.
        EXPECT_NE(answer.find("<SOAP-ENV:Fault>"), std::string::npos) << h.what;
        recordMessage(answer);
    }
    EXPECT_EQ(handled, 1);  // only the call with a null target reached the handler
}

// Tries the element, byte and depth limits one after another on a single serializer. A limit
// already tried is put back to its default before the next is lowered, so a refusal can only come
// from the one under test. After a change to small, setConfig is called again before the next
// read.
TEST_F(HostileText, LimitsAreSettings) {
    cipXMLSoapConfig small = cipXMLcreateSoapConfigQVX05();
    EXPECT_EQ(small.getMaxDepth(), cipXMLSoapConfig::kDefaultMaxDepth);
    small.setMaxElements(100);
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    ser->setConfig(small);
    cipXMLSoapCall c;
    // 54 elements stay under the limit of 100; the 200 items below make 204 and go over it.
    EXPECT_NO_THROW(ser->readSoapCall(call(items(50)), c));
    EXPECT_EQ(xintsequence::cast(c.getParamByName(xstring("p")).toObject())->size(), 50);
    EXPECT_RAISES(ser->readSoapCall(call(items(200)), c), cipXSerialization);
    small.setMaxElements(cipXMLSoapConfig::kDefaultMaxElements);
    small.setMaxMessageBytes(256);
    ser->setConfig(small);
    // The same text that was accepted above. Its fifty items alone take 400 bytes, at 8 bytes
    // each, so the limit of 256 refuses it.
    EXPECT_RAISES(ser->readSoapCall(call(items(50)), c), cipXSerialization);
    // The size limit holds for streams too, without reading them whole.
    btkMemStream in;
    in.Open(btkGetByteSerializer());
    const std::string big = call(items(1000));
    in.Write(big.data(), big.size());
    EXPECT_RAISES(ser->readSoapCallFromXML(in, c), cipXSerialization);
    small.setMaxMessageBytes(cipXMLSoapConfig::kDefaultMaxMessageBytes);
    small.setMaxDepth(10);
    ser->setConfig(small);
    // Envelope, Body, op and this add four levels to the ten nested ones, which makes 14 against a
    // limit of 10.
    EXPECT_RAISES(ser->readSoapCall(call("<this>" + nested(10) + "</this>"), c), cipXSerialization);
    // Reaches only five levels, and shows that the serializer still reads after several refusals.
    EXPECT_NO_THROW(ser->readSoapCall(call(items(3)), c));
    ser->free();
}

TEST_F(HostileText, PrefixesResolveThroughScopes) {
    // Other prefixes for the same namespaces, a default namespace on the call
    // element, and a redeclaration deeper down all resolve by URI.
    const std::string text =
        "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
        "<op xmlns=\"urn:other\"><n xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xmlns:s=\"http://www.w3.org/2001/XMLSchema\" i:type=\"s:int\">5</n>"
        "<m xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:s=\"urn:not-xsd\" "
        "i:type=\"s:int\">5</m>"
        "</op></e:Body></e:Envelope>";
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    cipXMLSoapCall c;
    EXPECT_RAISES(ser->readSoapCall(text, c), cipXSerialization);  // "m" names an unknown type
    // Drops the m element and closes the open elements again, leaving n, whose prefix s is bound
    // to the XML Schema namespace.
    const std::string ok = text.substr(0, text.find("<m ")) + "</op></e:Body></e:Envelope>";
    ser->readSoapCall(ok, c);
    // The call element sits in the default namespace urn:other, yet its name is reported without
    // any namespace.
    EXPECT_EQ(c.getName(), xstring("op"));
    EXPECT_EQ(c.getParamByName(xstring("n")).toInt(), 5);
    ser->free();
}

TEST_F(HostileText, RecordFieldsReadInAnyOrder) {
    // Fields match by position first and by name when the order differs; a
    // field the type does not know is skipped, a missing one stays null,
    // and a field given twice keeps its last value.
    struct Row {
        const char* fields;
        int count;
        double ratio;
    };
    // In order: the type's own field order, the reverse, an unknown Extra with Ratio missing, and
    // Count given as 6 and then 7, where 7 must win.
    const Row rows[] = {
        {"<Text>a</Text><Flag>true</Flag><Count>7</Count><Ratio>0.5</Ratio>", 7, 0.5},
        {"<Ratio>0.5</Ratio><Count>7</Count><Flag>true</Flag><Text>a</Text>", 7, 0.5},
        {"<Text>a</Text><Extra>x</Extra><Flag>true</Flag><Count>7</Count>", 7, XREAL_NULL},
        {"<Count>6</Count><Text>a</Text><Ratio>0.5</Ratio><Flag>true</Flag><Count>7</Count>", 7,
         0.5},
    };
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    for (const Row& row : rows) {
        cipXMLSoapCall c;
        ser->readSoapCall(call(std::string("<s xsi:type=\"t:Sample\">") + row.fields + "</s>"), c);
        Sample* s = Sample::cast(c.getParamByName(xstring("s")).toObject());
        // An ASSERT, since the lines below go through s and must not run if it is null.
        ASSERT_NE(s, nullptr) << row.fields;
        EXPECT_EQ(s->Text, xstring("a")) << row.fields;
        EXPECT_EQ(s->Flag, 1) << row.fields;
        EXPECT_EQ(s->Count, row.count) << row.fields;
        // Exact comparison is fine here because 0.5 has an exact binary form; the row without
        // Ratio expects XREAL_NULL itself.
        EXPECT_EQ(s->Ratio, row.ratio) << row.fields;
    }
    ser->free();
}

TEST_F(HostileText, TextInPiecesReadsWhole) {
    // A text split by a comment, a CDATA section and an entity reads as one,
    // from a text and from a stream (read in place); a text after an
    // element child is still refused.
    const std::string text = call(
        "<n xsi:type=\"xsd:string\">ab<!-- c -->cd<![CDATA[<e>]]>f&amp;g</n>"
        "<w xsi:type=\"xsd:string\"> </w>");
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    for (bool stream : {false, true}) {
        cipXMLSoapCall c;
        if (stream) {
            btkMemStream in;
            in.Open();
            // Adopt is given a copy, because text is const and is shared by both passes.
            in.Adopt(std::string(text));
            ser->readSoapCallFromXML(in, c);
        } else {
            ser->readSoapCall(text, c);
        }
        // The pieces "ab", "cd", "<e>" and "f&g" are joined in order, and the comment between the
        // first two adds nothing.
        EXPECT_EQ(c.getParamByName(xstring("n")).toXString(), xstring("abcd<e>f&g")) << stream;
        // A value made only of white space must not be dropped as if it were layout between
        // elements.
        EXPECT_EQ(c.getParamByName(xstring("w")).toXString(), xstring(" ")) << stream;
    }
    cipXMLSoapCall c;
    // An element child after the text "ab" must still be refused; joining text pieces must not
    // hide it.
    EXPECT_RAISES(ser->readSoapCall(call("<n xsi:type=\"xsd:string\">ab<x/></n>"), c),
                  cipXSerialization);
    ser->free();
}

}  // namespace

namespace {

TEST_F(HostileText, FaultQuotesPeerTextWithoutBreakingCharacters) {
    // A long peer text quoted in the description is cut at a character
    // boundary, so the fault carries it as plain text.
    std::string word = "a";
    // Gives 81 bytes: one for "a" and two for each of the 40 accented letters. The leading "a"
    // puts those letters at odd offsets, so a cut at any even byte count inside the word would
    // split one.
    for (int i = 0; i < 40; ++i)
        word += "\xc3\xa9";
    // No handler is needed, as the bad int is refused before a call could be dispatched.
    cipXMLSoapLoopbackServer server("Peer", &map, nullptr);
    const std::string answer =
        server.handle(call("<this xsi:type=\"xsd:int\">" + word + "</this>"));
    recordMessage(answer);
    EXPECT_NE(answer.find("Invalid int text \"a\xc3\xa9"), std::string::npos) << answer;
    // The base64 marker would show that the description could not be sent as plain text, as a
    // split character would cause.
    EXPECT_EQ(answer.find("mx:enc=\"base64\""), std::string::npos) << answer;
}

TEST_F(HostileText, FaultTextsTheWriterCannotWriteBackAreRefused) {
    const std::string envelope = kHead.substr(0, kHead.find("<S:Body>"));
    // Code and text go in unescaped, so the character references in the rows reach the parser as
    // references.
    auto fault = [&](const std::string& code, const std::string& text) {
        return envelope + "<S:Body><S:Fault><faultcode>" + code + "</faultcode><faultstring>" +
               text + "</faultstring></S:Fault></S:Body></S:Envelope>";
    };
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    cipXMLSoapResponse r;
    struct Row {
        std::string code, text;
        bool accepted;
    };
    // XML 1.0 allows a tab but neither U+0008 nor U+0001, even as references. The two refused rows
    // put the bad character in the code and in the text, one at a time, so both fields are
    // covered.
    for (const Row& row :
         {Row{"S:Server", "failed&#x9;here", true}, Row{"S:Ser&#x8;ver", "failed", false},
          Row{"S:Server", "fai&#x1;led", false}}) {
        SCOPED_TRACE(row.code + " " + row.text);
        const std::string text = fault(row.code, row.text);
        if (row.accepted) {
            ser->readSoapResponse(text, r);
            EXPECT_EQ(r.getFaultString(), xstring("failed\there"));
            // What was read is written again, and reads back the same.
            cipXMLSoapResponse again;
            ser->readSoapResponse(ser->writeSoapResponse(r), again);
            EXPECT_EQ(again.getFaultString(), r.getFaultString());
        } else {
            EXPECT_RAISES(ser->readSoapResponse(text, r), cipXSerialization);
        }
    }
    ser->free();
}

}  // namespace

namespace {

TEST_F(HostileText, ElementLimitHoldsBeforeTheTreeIsBuilt) {
    // Too many elements are refused before the parser allocates anything.
    cipXMLSoapConfig small = cipXMLcreateSoapConfigQVX05();
    small.setMaxElements(100);
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    ser->setConfig(small);
    std::size_t start = cipXMLSoapParserBytes();
    cipXMLSoapCall c;
    bool refused = false;
    try {
        ser->readSoapCall(call(items(5000)), c);
    } catch (cipXSerialization* raw) {
        xcaught<cipXSerialization> e(raw);
        refused = true;
    }
    // Taken before the next read, so it holds only what the refused text of 5004 elements cost.
    const std::size_t used = cipXMLSoapParserBytes() - start;
    // Comments, end tags and declarations do not count.
    start = cipXMLSoapParserBytes();
    // Has 84 elements, under the limit of 100. Counting the end tags too would give 168 and refuse
    // it.
    std::string commented = "<!-- x --><!-- y -->" + call(items(80));
    EXPECT_NO_THROW(ser->readSoapCall(commented, c));
    // An accepted read must move the counter; otherwise the zero expected below would prove
    // nothing.
    EXPECT_GT(cipXMLSoapParserBytes() - start, 0u);
    ser->free();
    EXPECT_TRUE(refused);
    EXPECT_EQ(used, 0u);
}

TEST_F(HostileText, BigReadAfterAFailedBigReadGetsItsMemoryBack) {
    // A read refused late (the last of many items is no int) gives every
    // block it took back to the kept pool, and the next big read succeeds
    // on that memory.
    const int n = 20000;
    const std::string good = call(items(n));
    std::string bad = good;
    // Replaces only the last item, with text of the same length, so 19999 good items come before
    // the failure and the bad text is as big as the good one.
    bad.replace(bad.rfind("<i>1</i>"), 8, "<i>x</i>");
    cipXMLSoapSerializer* ser = cipXMLSoapSerializer::getInstance();
    // Through the document, whose parser pages come from the pool too (the
    // direct read would take the good text without them).
    cipXMLSoapConfig documentRead = ser->getConfig();
    documentRead.setDirectRead(false);
    ser->setConfig(documentRead);
    cipXMLSoapCall c;
    ser->readSoapCall(good, c);  // the pool holds what a big read needs
    // Lets go of the objects that were read, so the live figure taken next is a baseline without
    // any call's data in it.
    c.clear();
    const std::size_t live = xBlockPoolKept().live;
    bool refused = false;
    try {
        ser->readSoapCall(bad, c);
    } catch (cipXSerialization* raw) {
        xcaught<cipXSerialization> e(raw);
        refused = true;
    }
    EXPECT_TRUE(refused);
    c.clear();
    // Back at the baseline once c is cleared: a block the failed read had not returned would show
    // up here as a higher live figure.
    EXPECT_EQ(xBlockPoolKept().live, live);
    const std::size_t parsed = cipXMLSoapParserBytes();
    ser->readSoapCall(good, c);
    // Confirms that this read went through the parser again, and so used the memory the failed
    // read gave back.
    EXPECT_GT(cipXMLSoapParserBytes(), parsed);
    EXPECT_EQ(xintsequence::cast(c.getParamByName(xstring("p")).toObject())->size(), n);
    c.clear();
    EXPECT_EQ(xBlockPoolKept().live, live);
    // Blocks kept for reuse stay within the pool's cap, even after three big reads.
    EXPECT_LE(xBlockPoolKept().keptBytes, kXBlockKeptBytes);
    ser->free();
}

}  // namespace
