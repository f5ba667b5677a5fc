// The ASCII name test and the drive records, before the process module is
// built: a drive's record is read from the system once (type, file-system
// name, and the server and share of a network drive).

#include "coretools/procs.h"

#include "winshim/drives.h"

#include <cstring>
#include <mutex>

namespace {

bool asciiNameChar(unsigned c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

}  // namespace

int is_ascii_name_char(int ch) { return ch >= 0 && asciiNameChar(static_cast<unsigned>(ch)); }

int is_ascii_name_char_w(wchar16 ch) { return asciiNameChar(ch); }

drive_info* find_drive_info(int letter) {
    if (letter >= 'a' && letter <= 'z')
        letter -= 'a' - 'A';
    if (letter < 'A' || letter > 'Z')
        return nullptr;
    static drive_info drives[26];
    static std::once_flag read[26];
    drive_info& d = drives[letter - 'A'];
    std::call_once(read[letter - 'A'], [&d, letter] {
        d.letter = static_cast<char>(letter);
        const char16_t root[] = {char16_t(letter), u':', u'\\', 0};
        d.drive_type = static_cast<int>(GetDriveTypeW(root));
        char16_t fs[32] = {};
        if (GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, fs, 32))
            for (int i = 0; i < 31 && fs[i]; ++i)
                d.fs_name[i] = static_cast<char>(fs[i] < 0x80 ? fs[i] : '?');
        if (d.drive_type == 4) {
            const char local[] = {char(letter), ':', 0};
            char remote[260] = "";
            DWORD size = sizeof remote;
            if (WNetGetConnectionA(local, remote, &size) == 0 && remote[0] == '\\' &&
                remote[1] == '\\') {
                const char* server = remote + 2;
                const char* end = std::strchr(server, '\\');
                const size_t n = end ? size_t(end - server) : std::strlen(server);
                std::memcpy(d.server, server, n < 259 ? n : 259);
                if (end)
                    std::strncpy(d.share, end, 259);
            }
        }
    });
    return &d;
}
