/*
 * Keeps two replaceable process-wide handlers, one for fatal reports and one for numbered traps,
 * both empty at start and guarded by one mutex. Each report copies its handler under the lock and
 * calls the copy after letting go. With none installed, a fatal report is printed and ends the
 * process, while a trap becomes an err_crash report.
 */
#include "btk/abort.h"

#include "btk/log.h"
#include "btk/mem.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

// A function-local static is built on first use, so even a report from another file's static
// initialiser finds it ready.
std::mutex& handlerMutex() {
    static std::mutex m;
    return m;
}

btkAbortHandler& installedHandler() {
    static btkAbortHandler h;
    return h;
}

void defaultHandler(const char* text, const char* file, int line) {
    std::fprintf(stderr, "fatal: %s (%s:%d)\n", text ? text : "", file ? file : "?", line);
    std::fflush(stderr);
    if (btkLogManager::AreaIsLoggable("btk", 0))
        btkLogGetOStream("btk", 0) << "fatal: " << (text ? text : "") << " (" << (file ? file : "?")
                                   << ":" << line << ")" << endl;
    std::abort();
}

}  // namespace

btkAbortHandler btkSetAbortHandler(btkAbortHandler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex());
    // The previous handler is answered, empty if the default was in force, so a caller can put it
    // back.
    return std::exchange(installedHandler(), std::move(handler));
}

void _btkAbort(const char* text, const char* file, int line) {
    btkAbortHandler h;
    {
        // std::mutex is not recursive: calling the handler under this lock would deadlock one that
        // installs another handler or reports again.
        std::lock_guard<std::mutex> lock(handlerMutex());
        h = installedHandler();
    }
    if (h)
        h(text, file, line);
    else
        defaultHandler(text, file, line);
}

namespace {

btkTrapHandler& installedTrap() {
    static btkTrapHandler h;
    return h;
}

}  // namespace

btkTrapHandler btkSetTrapHandler(btkTrapHandler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex());
    return std::exchange(installedTrap(), std::move(handler));
}

void trp_execute(int code) {
    btkTrapHandler h;
    {
        std::lock_guard<std::mutex> lock(handlerMutex());
        h = installedTrap();
    }
    if (h)
        h(code);
    else
        err_crash("trp_execute", "trap %d raised", code);
}
