// Closing, plain writes and fresh stream records before the open module is
// built: the location closes its stream (a substitute is closed and freed
// instead) and the stream record goes; a write goes to the location as it is.

#include "coretools/pfa.h"
#include "coretools/pfaloc.h"

#include "btk/mem.h"

int pfa_close(pfa* handle) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    if (!(handle->flags & PFA_F_OPEN))
        return PFA_E_INACTIVE;
    int result = 0;
    if (handle->flags & PFA_F_SUBSTITUTE) {
        handle->flags &= ~PFA_F_SUBSTITUTE;
        pfa* substitute = handle->stream ? reinterpret_cast<pfa*>(handle->stream->handle) : nullptr;
        if (substitute) {
            result = pfa_close(substitute);
            pfa_free_kdx_file(&substitute);
        }
    } else if (handle->obj_type == PFA_TYPE_DIR) {
        pfaloc_call_FL(handle, PfaDirClose);
    } else {
        result = pfaloc_call_FL(handle, PfaCloseFile);
    }
    handle->flags &= ~PFA_F_OPEN;
    rlsmem(handle->stream);
    handle->stream = nullptr;
    return result;
}

int pfa_write_file(pfa* handle, unsigned size, const void* data) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    if (!(handle->flags & PFA_F_OPEN))
        return PFA_E_INACTIVE;
    return pfaloc_call_FLPII(handle, PfaWriteFile, const_cast<void*>(data), static_cast<int>(size),
                             pfa_remote_mounted_cached(handle));
}

int pfa_attach_new_stream(pfa* handle) {
    if (!pfa_is_valid(handle))
        return PFA_E_NOT_VALID;
    if (!handle->stream) {
        handle->stream = static_cast<pfa_stream*>(getmem(sizeof(pfa_stream)));
        if (!handle->stream)
            return PFA_E_NO_SPACE;
    }
    handle->flags |= PFA_F_OPEN;
    return 0;
}
