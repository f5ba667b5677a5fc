// Printing: the print command made from the user's setting, and one file
// handed to the spooler's print manager or to a print program.

#include "coretools/printfile.h"

#include "coretools/casemap.h"
#include "coretools/command.h"
#include "coretools/fileversions.h"
#include "coretools/netcheck.h"

#include <cstdio>
#include <cstring>

namespace {

// Where the printer's name starts in a print-manager line: after the
// keyword and its separator.
constexpr int kPrinterStart = PRINT_MANAGER_KEYWORD_LENGTH + 1;

char gPrintCommand[PRINT_COMMAND_BUFFER];

bool pfIsPrintManager(const char* text) {
    return std::strncmp(text, PRINT_MANAGER_KEYWORD, PRINT_MANAGER_KEYWORD_LENGTH) == 0;
}

}  // namespace

int printer_command(char* command, char** out) {
    if (!command || !out)
        return 0;
    const size_t length = std::strlen(command);
    if (length >= size_t(PRINT_COMMAND_BUFFER))
        return 0;
    std::memset(gPrintCommand, 0xFF, sizeof gPrintCommand);
    string_to_upper(command, gPrintCommand);
    if (!pfIsPrintManager(gPrintCommand)) {
        char* percent = std::strchr(command, '%');
        if (percent && (percent[1] == 's' || percent[1] == 'S'))
            percent[1] = static_cast<char>(char_to_lower(percent[1]));
        *out = command;
        return 1;
    }
    // A line of the keyword alone has no separator: nothing follows it.
    const char* printer = length > size_t(kPrinterStart) ? gPrintCommand + kPrinterStart : "";
    while (*printer == ' ')
        ++printer;
    char name[PRINTER_NAME_MAX + 1];
    if (!*printer || std::strncmp(printer, "DEFAULT", 7) == 0) {
        if (!get_default_printer(name))
            return 0;
    } else {
        std::strcpy(name, printer);  // shorter than the command
    }
    char line[PRINT_COMMAND_BUFFER];
    const int made =
        std::snprintf(line, sizeof line, "%s %c%s%c %%s", PRINT_MANAGER_KEYWORD, '!', name, '!');
    if (made < 0 || made >= int(sizeof line))
        return 0;
    std::memcpy(gPrintCommand, line, size_t(made) + 1);
    *out = gPrintCommand;
    return 1;
}

int print_file_command(const char* command) {
    if (!command)
        return 0;
    if (!pfIsPrintManager(command)) {
        kdx_exec_command_new_ex(1, 0, 0, 0, nullptr, "%s", command);
        return 1;
    }
    if (std::strlen(command) <= size_t(kPrinterStart))
        return 0;
    const char* first = std::strchr(command + kPrinterStart, '!');
    const char* second = first ? std::strchr(first + 1, '!') : nullptr;
    if (!second || second[1] == 0)
        return 0;
    const size_t printer_length = size_t(second - first - 1);
    if (printer_length > size_t(PRINTER_NAME_MAX))
        return 0;
    char printer[PRINTER_NAME_MAX + 1];
    std::memcpy(printer, first + 1, printer_length);
    printer[printer_length] = 0;
    const char* file = second + 2;

    HANDLE spool = nullptr;
    if (!WIN32_open_printer(printer, file, &spool))
        return 0;
    FILE* in = kdx_spg_fopen_mb(file, 0, "r");
    if (!in) {
        WIN32_close_printer(&spool);
        return 0;
    }
    // A short write or a failed read leaves the document cut: that is a
    // failed print even when the printer closes well.
    char chunk[PRINT_CHUNK_BYTES];
    bool whole = true;
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, in);
        if (got > 0 && WIN32_write_printer(&spool, chunk, int(got)) < int(got)) {
            whole = false;
            break;
        }
        if (got < sizeof chunk) {
            whole = std::ferror(in) == 0;
            break;
        }
    }
    std::fclose(in);
    const int closed = WIN32_close_printer(&spool);
    return whole ? closed : 0;
}
