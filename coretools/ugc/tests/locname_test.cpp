// Location names by table: their kinds, the host split at the first ":",
// the older PDM product's name kept whole, parts cut to the room given, and
// the header's HOST and DBID lines made from a provider's location name.

#include "coretools/ugcfile.h"

#include "coretools/binding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

// One namespace for the whole file: test sources compile in batches.
namespace locnametest {

// Every row goes through both entry points, the split and the kind-only query, and then again as a
// record field, so the three must agree on the kind. The rows fix the edge rules: "a:b:c" splits
// at the first colon into host "a" and name "b:c", a colon with nothing on one side still counts
// as a host form, and the older product's name matches only in exact case and as the whole text.
TEST(UgcLocationName, KindsAndPartsByTable) {
    struct Case {
        const char16_t* text;
        int kind;
        const char16_t* name;
        const char16_t* host;
    } const cases[] = {
        {nullptr, UGC_NAME_EMPTY, u"", u""},
        {u"", UGC_NAME_EMPTY, u"", u""},
        {u"model_db", UGC_NAME_PLAIN, u"model_db", u""},
        {u"server1:model_db", UGC_NAME_HOST, u"model_db", u"server1"},
        {u"a:b:c", UGC_NAME_HOST, u"b:c", u"a"},
        {u":db", UGC_NAME_HOST, u"db", u""},
        {u"host:", UGC_NAME_HOST, u"", u"host"},
        {u"Solvarr", UGC_NAME_OLDER_PDM, u"Solvarr", u""},
        {u"solvarr", UGC_NAME_PLAIN, u"solvarr", u""},
        {u"Solvarr:db", UGC_NAME_HOST, u"db", u"Solvarr"},
    };
    for (const Case& c : cases) {
        const std::string at =
            c.text ? std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text))
                   : std::string("(null)");
        // The leading 'x' shows whether the split writes an empty part: a buffer left untouched
        // would compare as "x" instead of "".
        char16_t name[32] = {u'x'};
        char16_t host[32] = {u'x'};
        EXPECT_EQ(ugc_split_host_name(c.text, name, host, 32), c.kind) << at;
        EXPECT_EQ(std::u16string(name), std::u16string(c.name)) << at;
        EXPECT_EQ(std::u16string(host), std::u16string(c.host)) << at;
        EXPECT_EQ(ugc_name_kind(c.text), c.kind) << at;
        // With no buffers and zero room the kind must still come back.
        EXPECT_EQ(ugc_split_host_name(c.text, nullptr, nullptr, 0), c.kind) << at;
        // Zero filling supplies the terminator that the copy below leaves out, and makes the null
        // row an empty record.
        ugc_name_record record{};
        if (c.text)
            std::char_traits<char16_t>::copy(record.name, c.text,
                                             std::char_traits<char16_t>::length(c.text));
        EXPECT_EQ(ugc_record_name_kind(&record), c.kind) << at;
    }
    EXPECT_EQ(ugc_record_name_kind(nullptr), UGC_NAME_EMPTY);
}

// The room includes the terminator, so 5 units hold "long" and 4 hold "lon". Either output may be
// null while the other is filled, and cutting a part does not change the kind.
TEST(UgcLocationName, PartsCutToTheRoomGiven) {
    char16_t name[5];
    char16_t host[4];
    EXPECT_EQ(ugc_split_host_name(u"longhost:longname", name, nullptr, 5), UGC_NAME_HOST);
    EXPECT_EQ(std::u16string(name), u"long");
    EXPECT_EQ(ugc_split_host_name(u"longhost:x", nullptr, host, 4), UGC_NAME_HOST);
    EXPECT_EQ(std::u16string(host), u"lon");
    // A full record field without a terminator is classified within the field.
    ugc_name_record record;
    std::fill(std::begin(record.name), std::end(record.name), u'n');
    EXPECT_EQ(ugc_record_name_kind(&record), UGC_NAME_PLAIN);
    // A colon in the very last unit must still be found, so the scan has to cover the whole field
    // yet stop at its end.
    record.name[UGC_META_TEXT_UNITS - 1] = u':';
    EXPECT_EQ(ugc_record_name_kind(&record), UGC_NAME_HOST);
}

// The header's meta lines from a provider that answers a location name.
const char16_t* gLocation = u"";
// Stands in for the bound provider: it answers version 3, iteration 2 and the current gLocation,
// blanks the other texts and returns 0.
int unloadLocation(void*, int* number, int* iteration, wchar16* location, wchar16* revision,
                   wchar16* release, void*, int* uobjid, wchar16* machine, wchar16* comment) {
    *number = 3;
    *iteration = 2;
    // The extra unit carries the terminator across.
    std::char_traits<char16_t>::copy(location, gLocation,
                                     std::char_traits<char16_t>::length(gLocation) + 1);
    revision[0] = release[0] = machine[0] = comment[0] = 0;
    uobjid[0] = uobjid[1] = uobjid[2] = 0;
    return 0;
}

// Returns the text between the key and the end of its line, without trailing blanks and
// backslashes. A missing key gives "(missing)", which keeps it distinct from a line with an empty
// value.
std::string metaLine(const std::string& header, const std::string& key) {
    const size_t at = header.find(key);
    if (at == std::string::npos)
        return "(missing)";
    std::string line = header.substr(at + key.size(), header.find('\n', at) - at - key.size());
    // If nothing but padding remains, the search gives npos, and npos + 1 wraps to 0, so the whole
    // string is erased.
    line.erase(line.find_last_not_of(" \\") + 1);
    return line;
}

TEST(UgcLocationName, HeaderHostAndDbidLines) {
    // The typed variable makes the compiler check the provider's signature before the casts
    // discard it.
    ugc_unload_pmeta_fn fn = &unloadLocation;
    kdx_rebind("unload_pmeta", reinterpret_cast<kdx_func>(reinterpret_cast<void (*)()>(fn)),
               nullptr);
    struct Case {
        const char16_t* location;
        const char* host;
        const char* dbid;
        const char* vers;
    } const cases[] = {
        {u"server1:model_db", "server1", "model_db", "3 2"},
        {u"Solvarr", "", "Solvarr", "3 2"},
        {u"plain", "", "plain", "3 2"},
        {u"server1:", "server1", "", "0 0"},  // no name: no version
    };
    int meta = 0;
    for (const Case& c : cases) {
        // Must be set before the header is built, because the provider reads it during that call.
        gLocation = c.location;
        const char* text =
            make_file_header_lines("#UGC", 2, "Part", 1420, 0, 0, 0, 0, 0, &meta, nullptr, nullptr);
        // Stops here on null, since building a std::string from a null pointer is undefined.
        ASSERT_NE(text, nullptr);
        const std::string header(text);
        EXPECT_EQ(metaLine(header, "#- HOST "), c.host) << header;
        EXPECT_EQ(metaLine(header, "#- DBID "), c.dbid) << header;
        EXPECT_EQ(metaLine(header, "#- VERS "), c.vers) << header;
    }
    // Puts the no-op in place so that later tests in the same process do not reach unloadLocation.
    kdx_rebind("unload_pmeta", kdx_get_noop_func(), nullptr);
}

}  // namespace locnametest
