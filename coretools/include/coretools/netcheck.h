#pragma once
// Area runtime: machine identity.

// The computer name (at most size bytes with the terminator); the system
// call's result (non-zero on success).
int get_computer_name_raw(char* buffer, int size);
