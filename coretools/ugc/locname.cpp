// Location names of model files: "host:name" for a file held by a data
// manager on a host, a plain name otherwise, and the older PDM product's
// name, which is a name of its own and never split.

#include "coretools/ugcfile.h"

#include "coretools/strlist.h"
#include "coretools/text.h"

#include <algorithm>

namespace {

// At most units - 1 units of text, terminated; nothing without room.
void copyLocationPart(wchar16* out, int units, const wchar16* text, int count) {
    if (!out || units < 1)
        return;
    const int n = std::min(count, units - 1);
    std::copy(text, text + n, out);
    out[n] = 0;
}

}  // namespace

int ugc_split_host_name(const wchar16* name, wchar16* name_out, wchar16* host_out, int out_units) {
    copyLocationPart(name_out, out_units, u"", 0);
    copyLocationPart(host_out, out_units, u"", 0);
    if (!name || !name[0])
        return UGC_NAME_EMPTY;
    const int len = wcs_len(name);
    const wchar16* colon = std::find(name, name + len, u':');
    if (colon != name + len) {
        const int hostLen = static_cast<int>(colon - name);
        copyLocationPart(host_out, out_units, name, hostLen);
        copyLocationPart(name_out, out_units, colon + 1, len - hostLen - 1);
        return UGC_NAME_HOST;
    }
    copyLocationPart(name_out, out_units, name, len);
    return is_solvarr_name(name) ? UGC_NAME_OLDER_PDM : UGC_NAME_PLAIN;
}

int ugc_name_kind(const wchar16* name) { return ugc_split_host_name(name, nullptr, nullptr, 0); }

int ugc_record_name_kind(const ugc_name_record* record) {
    if (!record)
        return UGC_NAME_EMPTY;
    // The field may be full: classify a terminated copy.
    wchar16 name[UGC_META_TEXT_UNITS + 1];
    std::copy(record->name, record->name + UGC_META_TEXT_UNITS, name);
    name[UGC_META_TEXT_UNITS] = 0;
    return ugc_name_kind(name);
}
