// Record descriptor builders and field-text conversions (see wirerecord.h).
#include "cipsoap/wirerecord.h"

#include "cipsoap/s11ntext.h"

#include <vector>

std::int32_t cipWireParseInt(const xstring& text) {
    int v = 0;
    if (!cipS11nStringToInt(text.c_str(), &v))
        cipXTypeMismatch::Throw("int", xany(text));
    return v;
}

unsigned char cipWireParseBool(const xstring& text) {
    unsigned char v = 0;
    if (!cipS11nStringToBool(text.c_str(), &v))
        cipXTypeMismatch::Throw("bool", xany(text));
    return v;
}

double cipWireParseReal(const xstring& text) {
    double v = 0;
    if (!cipS11nStringToReal(text.c_str(), &v))
        cipXTypeMismatch::Throw("real", xany(text));
    return v;
}

cipS11nRttiAttributeList* cipWireBuildFields(std::initializer_list<xrtti*> walk,
                                             std::initializer_list<cipWireFieldRow> fields) {
    std::vector<cipS11nRttiAttribute*> attrs;
    for (const cipWireFieldRow& f : fields) {
        for (xrtti* d : walk) {
            auto* s = xrttistruct::cast(d);
            if (xrttiattr* a = s ? s->findAttribute(f.name) : nullptr) {
                attrs.push_back(f.make(a, f.name));
                break;
            }
        }
    }
    return new cipS11nRttiAttributeList(static_cast<int>(attrs.size()), attrs.data());
}
