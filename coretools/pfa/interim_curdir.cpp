// The current directory and the PDM location tests before the directory
// module is built: no current-directory handle exists yet, and the PDM
// location type (2) is never registered.

#include "coretools/pfa.h"

pfa* pfa_cur_dir_record() { return nullptr; }
int pfa_is_pdm_location(const pfa*) { return 0; }
int pfa_is_pdm_workspace_location(const pfa*) { return 0; }
int pfa_is_sv_location(const pfa*) { return 0; }
