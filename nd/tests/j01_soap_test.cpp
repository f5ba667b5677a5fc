// The J01 model record through the real SOAP writer and reader: every text
// passes xmllint, the object read back equals the one written field by field
// (through reflection), and hostile texts end as a serialisation failure.
#include <gtest/gtest.h>

#include <cipsoap/soap.h>

#include <cmath>
#include <limits>

#include "ndtest/ndtrace.h"
#include "support/j01fixtures.h"
#include "support/ndsoap.h"
#include "xmllint.h"

using namespace ndtest;

namespace {

// Drives whole J01 object graphs through a real write and read instead of checking single writer
// calls. The fixtures build records, the inherited write and ser turn them into SOAP text and
// back, and dumpValue flattens both sides to strings so that one comparison covers the graph.
// Hand-written texts go straight to the reader, to show what it tolerates (absent and unknown
// fields) and what it refuses. A refusal is checked on two levels: the outer serialisation
// exception, and the cause it carries or the message it gives.
class J01Soap : public NdSoapTest {};

// A model with a parameter of every value kind, two dependencies (one with
// its own parameters), and a family table whose instance is a model again.
xrchandle<ND_Model_J01> fullModel() {
    // The values sit at the edges of their kinds: markup characters in a string, the smallest
    // subnormal double 5e-324, the most negative finite double, and the double just below 1e126.
    // "Odd" has discriminator 7, which selects no member, and "Unset" has no value object at all.
    xrchandle<ND_ParameterDict> params(ND_ParameterDict::create());
    const xrchandle<ND_Parameter_J01> ps[] = {
        parameter("Material", paramValue(0, "steel <S235> & \"x\""), 1, 0, 0),
        parameter("Holes", paramValue(1, nullptr, -2147483647), 0, 1, 0),
        parameter("Painted", paramValue(2, nullptr, 0, 0), 0, 0, 1),
        parameter("Mass", paramValue(3, nullptr, 0, 0, 0.1), XBOOL_NULL, XBOOL_UNINIT, 0),
        parameter("Tiny", paramValue(3, nullptr, 0, 0, 5e-324)),
        parameter("Huge", paramValue(3, nullptr, 0, 0, -std::numeric_limits<double>::max())),
        parameter("Next", paramValue(3, nullptr, 0, 0, std::nextafter(1e126, 0.0))),
        parameter("Released", paramValue(4, "2026-12-12T20:00:00")),
        parameter("Odd", paramValue(7)),
        parameter("Unset", {}),
        parameter("", paramValue(0, "")),
    };
    // Each parameter is stored under its own name, so the last one also puts an empty key into the
    // dictionary.
    for (const auto& p : ps)
        params->set(p->getName().c_str(), p);

    xrchandle<ND_ParameterDict> depParams(ND_ParameterDict::create());
    depParams->set("Torque", parameter("Torque", paramValue(3, nullptr, 0, 0, 12.75)));
    xrchandle<ND_DependencySet> deps(ND_DependencySet::create());
    // After the descriptor the arguments are DepType, Reason, Count, ComponentId, ComponentName
    // and the dictionary: here DepType 9, Count 4 and ComponentId 17.
    deps->append(dependency(descriptor("bolt", "std", "part", "fastener"), 9, "assembly", 4, 17,
                            "BOLT_M6", depParams));
    // The second dependency has no descriptor and no dictionary, mixes an uninitialised DepType
    // with a null ComponentId, and carries a name outside ASCII.
    deps->append(dependency({}, XINT_UNINIT, "", 0, XINT_NULL, "\xE3\x83\x9C\xE3\x83\xAB", {}));

    // The inner model has no family table of its own, which ends the recursion after one level.
    auto instance = model(descriptor("bracket_a", "lib1", "part", ""), {}, {}, {}, 2);
    xrchandle<ND_InstanceRelationshipSet> rels(ND_InstanceRelationshipSet::create());
    rels->append(
        xrchandle<ND_GenericInstanceRelationship_J01>(new ND_GenericInstanceRelationship_J01_i(
            xstring("A"), xstring("bracket_a.prt"), instance)));

    return model(descriptor("bracket", "lib1", "part", "solid"),
                 xrchandle<ND_ModelParameters_J01>(new ND_ModelParameters_J01_i(params)),
                 xrchandle<ND_ModelDependencies_J01>(new ND_ModelDependencies_J01_i(deps)),
                 xrchandle<ND_ModelFamilyTable_J01>(new ND_ModelFamilyTable_J01_i(rels)),
                 XINT_UNINIT);
}

}  // namespace

TEST_F(J01Soap, ModelRoundTripsFieldByField) {
    auto m = fullModel();
    // The expected dump is taken from the original object, not from the text, so an error made
    // alike in writing and reading cannot cancel out unless it restores the same values.
    const std::string text = write(xAsObject(m.get()));
    EXPECT_NE(text.find("xsi:type=\"mhvx:com.zerith.sorwel.impl.nd.ndpobject_j01.Model_J01_i\""),
              std::string::npos);
    EXPECT_NE(text.find("ndpobject_j01.ParameterDictEntry_i"), std::string::npos);
    const xany back = ser->readObject(text);
    // Fatal on purpose, because toObject further down needs an object.
    ASSERT_EQ(back.getKind(), xany::Object);
    const std::string written = dumpValue(xany(xAsObject(m.get())));
    EXPECT_EQ(dumpValue(back), written);
    // The dump reaches every level: spot-check that it is not vacuous.
    EXPECT_NE(written.find("DoubleValue=5e-324"), std::string::npos);
    EXPECT_NE(written.find("Instance=ndpobject_j01::Model_J01{"), std::string::npos);
    // And the copy writes the same text again.
    EXPECT_EQ(write(back.toObject()), text);
}

TEST_F(J01Soap, MissingFieldsKeepTheFactoryNullsAndUnknownOnesAreSkipped) {
    // Weight and IsRequiredDependency are not among the fields of Dependency_J01, while Count is.
    // The unknown ones must neither raise nor disturb the Count of 3 read before them.
    const std::string text = valueText(
        "<value xsi:type=\"m:com.zerith.sorwel.impl.nd.ndpobject_j01.Dependency_J01_i\">"
        "<Count xsi:type=\"xsd:int\">3</Count>"
        "<Weight xsi:type=\"xsd:double\">1.5</Weight>"
        "<IsRequiredDependency xsi:type=\"xsd:boolean\">true</IsRequiredDependency>"
        "</value>");
    soaptest::recordMessage(text);
    const xany v = ser->readObject(text);
    auto* dep = ND_Dependency_J01::cast(v.toObject());
    ASSERT_NE(dep, nullptr);
    EXPECT_EQ(dep->getCount(), 3);
    // DepType, Reason and Parameters do not occur in the text, so they show what a newly created
    // object holds before any setter runs.
    EXPECT_EQ(dep->getDepType(), XINT_NULL);
    EXPECT_TRUE(dep->getReason().isNull());
    EXPECT_EQ(dep->getParameters().get(), nullptr);
}

TEST_F(J01Soap, UnionMembersFollowTheDiscriminatorFromZero) {
    // 0 to 4 each select one member, while 5 and -1 select none, so for those two only the
    // discriminator travels. All four value arguments are supplied in every round; with discr 1,
    // for instance, the 9 is the one that counts.
    for (int discr : {0, 1, 2, 3, 4, 5, -1}) {
        auto v = paramValue(discr, "t", 9, 1, 0.5);
        const xany back = ser->readObject(write(xAsObject(v.get())));
        EXPECT_EQ(dumpValue(back), dumpValue(xany(xAsObject(v.get())))) << discr;
    }
}

TEST_F(J01Soap, HostileTextsFailAsSerialisationAndNeverSetAField) {
    const std::string mt = "m:com.zerith.sorwel.impl.nd.ndpobject_j01.";
    // Models nested through their family tables, well-formed, 1,200 levels.
    std::string deep = "<value xsi:type=\"" + mt + "Model_J01_i\">";
    std::string close = "</value>";
    // Each round opens four elements, so 300 rounds give the 1,200 levels. The closing tags are
    // put in front of the earlier ones, which keeps the text well-formed and leaves depth as the
    // only reason to fail. The limit of 128 is reached after roughly 32 rounds.
    for (int i = 0; i < 300; ++i) {
        deep += "<FamilyTable xsi:type=\"" + mt +
                "ModelFamilyTable_J01_i\"><InstanceRels xsi:type=\"" + mt +
                "InstanceRelationshipSet_i\"><item xsi:type=\"" + mt +
                "GenericInstanceRelationship_J01_i\"><Instance xsi:type=\"" + mt + "Model_J01_i\">";
        close = "</Instance></item></InstanceRels></FamilyTable>" + close;
    }
    deep += close;
    const struct {
        const char* what;
        std::string body;
        // Empty means that only the outer exception type is checked.
        const char* source;  // the failure behind the serialisation failure, or a text it says
    } cases[] = {
        {"bad int", "<value xsi:type=\"" + mt + "Model_J01_i\"><RevNum>7a</RevNum></value>",
         "cipXTypeMismatch"},
        {"bad bool",
         "<value xsi:type=\"" + mt +
             "Parameter_J01_i\"><IsSystemParameter>on</IsSystemParameter>"
             "</value>",
         "cipXTypeMismatch"},
        {"bad real",
         "<value xsi:type=\"" + mt +
             "ParamValue_J01_i\"><discr>3</discr><DoubleValue>1..2"
             "</DoubleValue></value>",
         "cipXTypeMismatch"},
        {"wrong class in a field",
         "<value xsi:type=\"" + mt + "Model_J01_i\"><Descriptor xsi:type=\"" + mt +
             "Parameter_J01_i\"/></value>",
         "cipXTypeMismatch"},
        {"wrong class in an element",
         "<value xsi:type=\"" + mt + "DependencySet_i\"><item xsi:type=\"" + mt +
             "ModelDescriptor_J01_i\"/></value>",
         "cipXTypeMismatch"},
        {"wrong class in an entry",
         "<value xsi:type=\"" + mt + "ParameterDict_i\"><entry><key>k</key><value xsi:type=\"" +
             mt + "Model_J01_i\"/></entry></value>",
         "cipXTypeMismatch"},
        {"text where an object is due",
         "<value xsi:type=\"" + mt +
             "Model_J01_i\"><Descriptor xsi:type=\"xsd:string\">x"
             "</Descriptor></value>",
         ""},
        {"unknown type", "<value xsi:type=\"" + mt + "Model_J09_i\"/>", "Unknown wire type"},
        {"nesting past the depth limit", deep, "Nesting deeper than 128 levels"},
    };
    for (const auto& c : cases) {
        const std::string text = valueText(c.body);
        const Raised r = raisedBy([&] { ser->readObject(text); });
        EXPECT_EQ(r.type, "cipXSerialization") << c.what;
        // A space tells the two uses of source apart: class names have none, messages do. A new
        // expected message must therefore contain a space, or it would be compared with a class
        // name.
        if (std::string(c.source).find(' ') != std::string::npos) {
            EXPECT_NE(r.description.find(c.source), std::string::npos) << r.description;
        } else if (*c.source) {
            std::string source;
            // The text is read a second time to get hold of the exception object itself, whose
            // source is then named by its class. If nothing is thrown, source stays empty and the
            // comparison after the call fails.
            xtry<xthrowable>([&] { ser->readObject(text); },
                             [&](xthrowable* e) {
                                 auto* s = cipXSerialization::softcast(xAsObject(e));
                                 // Inside the lambda a fatal assertion leaves only the lambda, so
                                 // the test goes on and the comparison below reports a failure
                                 // too.
                                 ASSERT_NE(s, nullptr);
                                 source = classOf(xAsObject(s->getSource().get()));
                             });
            EXPECT_EQ(source, c.source) << c.what;
        }
    }
}
