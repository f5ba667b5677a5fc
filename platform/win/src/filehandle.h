// File handles of libwinshim: a descriptor (or a drive opened as a device).
#pragma once

#include "internal.h"
#include "winshim/syscall.h"

namespace winshim::detail {

struct FileHandle : HandleObject {
    explicit FileHandle(int descriptor, bool owns = true)
        : HandleObject(Kind::file), fd(descriptor), ownsFd(owns) {}
    ~FileHandle() override {
        if (fd >= 0 && ownsFd)
            // allow(hand-close): the file handle object owns its descriptor (or borrows it: ownsFd)
            winshim::sys::close(fd);
    }
    int fd;          // -1 for a drive opened as a device
    bool ownsFd;     // false for the standard handles
    char drive = 0;  // 'A'..'Z' for "\\.\X:"
};

}  // namespace winshim::detail
