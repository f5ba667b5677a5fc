/*
 * Raises the launch exception through xthrow, with a null message becoming empty text.
 */
#include "appadapter_i/launch.h"

void throwApplicationLaunch(const char* message) {
    xthrow(xrcunihandle<xthrowable>(new XApplicationLaunch_i(xstring(message ? message : ""))));
}
