// The structure-operation lock (structlock.h).

#include "structlock.h"

#include <pthread.h>

namespace coretools::ugclock {

thread_local constinit int tDepth = 0;

namespace {

pthread_mutex_t sLock = PTHREAD_MUTEX_INITIALIZER;

// In the child of a fork only the forking thread goes on: a lock another
// thread held would never be given back, so the child starts with it
// free; when the forking thread itself held it (a fork made inside a
// hook), the child holds it again, as the operations it goes on with
// expect to give it back.
void childAfterFork() {
    pthread_mutex_init(&sLock, nullptr);
    if (tDepth > 0)
        pthread_mutex_lock(&sLock);
}

}  // namespace

void take() {
    static const bool registered = pthread_atfork(nullptr, nullptr, &childAfterFork) == 0;
    (void)registered;
    pthread_mutex_lock(&sLock);
}

void give() { pthread_mutex_unlock(&sLock); }

}  // namespace coretools::ugclock
