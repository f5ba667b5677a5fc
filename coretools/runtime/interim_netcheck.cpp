// The computer name, before the network-check module is built.

#include "coretools/netcheck.h"

#include "btk/uwin.h"

int get_computer_name_raw(char* buffer, int size) {
    if (!buffer || size <= 0)
        return 0;
    DWORD bytes = static_cast<DWORD>(size);
    return uGetComputerName(buffer, &bytes);
}
