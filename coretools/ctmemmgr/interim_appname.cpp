// Interim: owner-name tracking of the memory manager, off until the memory
// manager's owner names are built (then this file goes).

struct btkMemMgr;

int appname_is_enabled() { return 0; }

void appname_print_stack(btkMemMgr*) {}
