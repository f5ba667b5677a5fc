// The per-thread zone: one base-library zone per thread, reached through a
// thread-local object.

#include "coretools/memutil.h"

#include "btk/abort.h"
#include "btk/cthread.h"
#include "btk/mem.h"

#include <atomic>

namespace {

std::atomic<thrLocalObject*> gZoneKey{nullptr};

btkZone* threadZone() {
    thrLocalObject* key = gZoneKey.load();
    return key ? static_cast<btkZone*>(thrLocalObject_GetValue(key)) : nullptr;
}

}  // namespace

void w_zone_key_create() {
    LockInitializationMutex();
    if (!gZoneKey.load())
        gZoneKey.store(thrLocalObject_Create());
    UnlockInitializationMutex();
    thrLocalObject_SetValue(gZoneKey.load(), nullptr);
}

void w_zone_key_destroy() {
    thrLocalObject* key = gZoneKey.exchange(nullptr);
    if (!key) {
        // The report keeps its documented text and source position.
        _btkAbort("Attempt to delete w_zone_key twice or to delete uninitialized w_zone_key!",
                  "coretools\\ctmemmgr\\wgetmem", 53);
        return;
    }
    thrLocalObject_Destroy(key);
}

void w_zone_thread_start() {
    if (!gZoneKey.load())
        w_zone_key_create();
    thrLocalObject_SetValue(gZoneKey.load(), alloc_zone(memmgr_for_current_thread(), 0x8000, 5));
}

void w_zone_thread_end() {
    btkZone* zone = threadZone();
    if (zone)
        free_zone(zone);
    thrLocalObject_SetValue(gZoneKey.load(), nullptr);
}

// A thread without a zone gets null rather than a fault.
void* w_zone_getmem(int size) {
    btkZone* zone = threadZone();
    if (!zone)
        return nullptr;
    if (size > 0)
        return zone_getmem(zone, static_cast<size_t>(size));
    empty_zone(zone);
    return nullptr;
}
