// winshim/cmdline.h: the Microsoft C runtime command-line splitter.
//
// A Windows command line is one string; the started program's C runtime splits
// it into arguments. We split it the same way before posix_spawn:
//
//  - argv[0] by its own rule: from a leading '"' up to the next '"' (no
//    escapes), otherwise up to the first blank or tab;
//  - every later argument: blanks and tabs separate arguments outside quotes;
//    '"' toggles quoting; 2n backslashes before '"' give n backslashes and the
//    quote acts; 2n+1 give n backslashes and a literal '"'; backslashes not
//    before '"' are literal; inside quotes, "" gives a literal '"' (and quoting
//    goes on); an unclosed quote runs to the end.
//
// Malformed input (empty or blank-only text, an embedded NUL, longer than the
// Windows limit of 32,767 characters) gives false.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace winshim {

constexpr std::size_t kMaxCommandLine = 32767;

bool splitCommandLine(std::string_view commandLine, std::vector<std::string>& argv);

// The inverse used when this side builds a command line: quotes an argument
// so that splitCommandLine gives it back unchanged (the rule of
// Python's subprocess.list2cmdline).
std::string quoteArgument(std::string_view arg);
std::string joinCommandLine(const std::vector<std::string>& argv);

}  // namespace winshim
