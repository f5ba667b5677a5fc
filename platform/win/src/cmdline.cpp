// The Microsoft C runtime command-line splitter (winshim/cmdline.h).
#include "winshim/cmdline.h"

namespace winshim {

// The result is cleared first, so argv is empty whenever the answer is false: text too long, an
// embedded NUL, or nothing but blanks.
bool splitCommandLine(std::string_view s, std::vector<std::string>& argv) {
    argv.clear();
    if (s.size() > kMaxCommandLine || s.find('\0') != std::string_view::npos)
        return false;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t i = 0;
    while (i < s.size() && blank(s[i]))
        ++i;
    if (i == s.size())
        return false;

    // argv[0]: quotes delimit, backslashes are plain characters.
    std::string first;
    // The closing quote ends argv[0] even when no blank follows: "a"b c gives a, b and c.
    if (s[i] == '"') {
        ++i;
        while (i < s.size() && s[i] != '"')
            first += s[i++];
        if (i < s.size())
            ++i;  // closing quote
    } else {
        while (i < s.size() && !blank(s[i]))
            first += s[i++];
    }
    argv.push_back(std::move(first));

    while (true) {
        while (i < s.size() && blank(s[i]))
            ++i;
        if (i >= s.size())
            break;
        std::string arg;
        bool quoted = false;
        while (i < s.size()) {
            char c = s[i];
            if (c == '\\') {
                // A run of backslashes has a meaning only once the character after it is known.
                // Before a quote each pair gives one backslash, and an odd one left over makes the
                // quote literal: three and a quote give one backslash and a quote.
                std::size_t n = 0;
                while (i < s.size() && s[i] == '\\')
                    ++n, ++i;
                if (i < s.size() && s[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2) {
                        arg += '"';
                        ++i;
                    }
                    // even: the quote is handled by the next round
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < s.size() && s[i + 1] == '"') {
                    arg += '"';  // "" inside quotes: a literal quote, still quoted
                    i += 2;
                    continue;
                }
                // A quote switches the mode without ending the argument, so a" "b is one argument,
                // and an empty pair of quotes yields an empty one.
                quoted = !quoted;
                ++i;
                continue;
            }
            if (!quoted && blank(c))
                break;
            arg += c;
            ++i;
        }
        argv.push_back(std::move(arg));
    }
    return true;
}

std::string quoteArgument(std::string_view arg) {
    // An empty argument needs quotes, or splitCommandLine would skip it as blank space.
    bool needQuote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
    std::string out;
    if (needQuote)
        out += '"';
    // Backslashes are held back until the next character shows whether they must be doubled.
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Doubled, plus one to escape the quote: one backslash before a quote becomes three.
            out.append(backslashes * 2 + 1, '\\');
            out += '"';
        } else {
            out.append(backslashes, '\\');
            out += c;
        }
        backslashes = 0;
    }
    // Trailing backslashes meet the closing quote if there is one, and are doubled so that they do
    // not escape it.
    out.append(backslashes * (needQuote ? 2 : 1), '\\');
    if (needQuote)
        out += '"';
    return out;
}

std::string joinCommandLine(const std::vector<std::string>& argv) {
    std::string out;
    for (std::size_t k = 0; k < argv.size(); ++k) {
        if (k)
            out += ' ';
        out += quoteArgument(argv[k]);
    }
    return out;
}

}  // namespace winshim
