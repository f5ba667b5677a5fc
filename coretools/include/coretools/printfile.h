#pragma once
// Area text: files handed to a printer: the print command made from the
// user's setting, and the print of one file through the spooler's print
// manager or a print program.
//
// A print command either begins with PRINT_MANAGER_KEYWORD (then the file
// goes to the spooler, to the printer named after it, "DEFAULT" or none for
// the default printer) or names a print program with "%s" for the file name.
// The program is started directly and waited for: its line is split by the
// Windows rules and no command interpreter sees it, so a file name holding
// "&", "|", ">" or quotes starts no second program.

constexpr char PRINT_MANAGER_KEYWORD[] = "WINDOWS_PRINT_MANAGER";
constexpr int PRINT_MANAGER_KEYWORD_LENGTH = 21;
constexpr int PRINT_COMMAND_BUFFER = 256;  // the made command with its NUL
constexpr int PRINT_CHUNK_BYTES = 4096;    // bytes sent to the spooler at once

// The command to format the file name into: *out is command itself (its
// first "%S" lower-cased), or, for the print manager, a static buffer holding
// "WINDOWS_PRINT_MANAGER !<PRINTER>! %s". 1 made; 0 for a null argument, a
// command of 256 bytes or more, a print-manager line that does not fit 256
// bytes, or no default printer when one is needed.
int printer_command(char* command, char** out);
// Prints a file with a made command (its "%s" replaced by the file name):
// the print manager's form spools the newest version of the file to the
// named printer and answers the printer's close (1 done, 0 failed), or 0
// when the printer took fewer bytes than given or the file's read failed; any
// other command is run, waited for, and answers 1. 0 for a malformed
// print-manager line, a printer that does not open or a file that does not.
int print_file_command(const char* command);
