// winshim/env.h: the process environment under one lock.
//
// getenv and setenv are not safe against each other: a new name makes the C
// library grow (and free) the environment array while another thread may be
// walking it. Every read and write of the environment by this layer and by
// the base library above it goes through these calls, which share one lock
// and answer copies.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace winshim {

// The lock itself, for a caller that must walk `environ` (hold it briefly).
std::mutex& environmentMutex();
// True when `name` is set (even to an empty value); `value` gets a copy.
bool getEnvironment(const char* name, std::string& value);
// The value, or "" when unset.
std::string environmentValue(const char* name);
// setenv / unsetenv; false for an empty name or one containing '='.
bool setEnvironment(const char* name, const char* value);
bool unsetEnvironment(const char* name);
// A copy of the whole environment ("NAME=value" entries).
std::vector<std::string> environmentSnapshot();

}  // namespace winshim
