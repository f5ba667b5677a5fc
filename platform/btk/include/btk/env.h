#pragma once
// Process environment.

#include "btk/string.h"

// True when `name` is set in the environment, even to an empty value; then
// `value` receives it. When unset, `value` is left as it was.
bool btkGetEnv(const char* name, btkString& value);
// Presence only.
bool btkHasEnv(const char* name);

// "NAME=value" sets NAME; "NAME=" sets it empty. The environment keeps its
// own copy: the caller may change or free the text afterwards (unlike the C
// library's putenv, which keeps the caller's text).
// Answers 0 on success, -1 for a text without '=' or with an empty name.
int btk_putenv(const char* assignment);
// Sets `name` to `value`; false for an empty name or one containing '='.
bool btkPutEnv(const char* name, const char* value);
