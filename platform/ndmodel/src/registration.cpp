// The library's one load-time initialiser: the model modules' descriptors,
// the modules in the byte order of their names.
#include "ndmodel/registration.h"

#include "comp_info_k01_i.h"
#include "compath_info_k01_i.h"
#include "nd_application_j03_i.h"
#include "nd_canvas_size_l01_i.h"
#include "nd_designate_k01_i.h"
#include "nd_explstate_l01_i.h"
#include "nd_famtable_j03_i.h"
#include "nd_figure_l01_i.h"
#include "nd_layerstate_l01_i.h"
#include "nd_mfgenc_j03_i.h"
#include "nd_modelprop_j03_i.h"
#include "nd_namedview_l01_i.h"
#include "nd_parameter_j03_i.h"
#include "nd_parameter_k01_i.h"
#include "nd_process_steps_fi_l01_i.h"
#include "nd_refonly_state_i.h"
#include "nd_simprep_global_l01_i.h"
#include "nd_simprep_j03_i.h"
#include "nd_simprep_l01_i.h"
#include "nd_style_l01_i.h"
#include "nd_sysparam_j03_i.h"
#include "nd_thumbnail_fi_l01_i.h"
#include "nd_unit_k01_i.h"
#include "nd_value_j03_i.h"
#include "nd_value_k01_i.h"
#include "nd_value_restr_j03_i.h"
#include "nd_value_restr_k01_i.h"
#include "nd_view_mgr_l01_i.h"
#include "ndmoddeps_j03_i.h"
#include "ndmoddeps_l01_i.h"
#include "ndmodel_j03_i.h"
#include "ndmodel_k01_i.h"
#include "ndmodel_l01_i.h"
#include "ndpobject_j01_i.h"

// Runs the registration function of each model module exactly once, whoever asks first. The work
// sits in the initialiser of a function-local static, so it also works when another library's
// initialiser calls in before this file's own globals exist. The global at the end of the file
// makes the same call at load, which covers the case where nobody asked earlier.
void ndmodelRegisterModules() {
    // The language makes concurrent callers wait here until the first one has finished. A
    // registration function must not call ndmodelRegisterModules itself, since re-entering the
    // initialiser of a static on the same thread is undefined. If one throws, the static stays
    // uninitialised and the next call starts again from the first module.
    static const bool done = [] {
        registerTypes_comp_info_k01();
        registerTypes_compath_info_k01();
        registerTypes_nd_application_j03();
        registerTypes_nd_canvas_size_l01();
        registerTypes_nd_designate_k01();
        registerTypes_nd_explstate_l01();
        registerTypes_nd_famtable_j03();
        registerTypes_nd_figure_l01();
        registerTypes_nd_layerstate_l01();
        registerTypes_nd_mfgenc_j03();
        registerTypes_nd_modelprop_j03();
        registerTypes_nd_namedview_l01();
        registerTypes_nd_parameter_j03();
        registerTypes_nd_parameter_k01();
        registerTypes_nd_process_steps_fi_l01();
        registerTypes_nd_refonly_state();
        registerTypes_nd_simprep_global_l01();
        registerTypes_nd_simprep_j03();
        registerTypes_nd_simprep_l01();
        registerTypes_nd_style_l01();
        registerTypes_nd_sysparam_j03();
        registerTypes_nd_thumbnail_fi_l01();
        registerTypes_nd_unit_k01();
        registerTypes_nd_value_j03();
        registerTypes_nd_value_k01();
        registerTypes_nd_value_restr_j03();
        registerTypes_nd_value_restr_k01();
        registerTypes_nd_view_mgr_l01();
        registerTypes_ndmoddeps_j03();
        registerTypes_ndmoddeps_l01();
        registerTypes_ndmodel_j03();
        registerTypes_ndmodel_k01();
        registerTypes_ndmodel_l01();
        registerTypes_ndpobject_j01();
        // The value carries no information; it only gives the static something to be initialised
        // with.
        return true;
    }();
    (void)done;
}

namespace {

struct ModuleRegistrar {
    ModuleRegistrar() { ndmodelRegisterModules(); }
};

// Constructed during dynamic initialisation of the library; its constructor is its whole purpose.
const ModuleRegistrar kRegistrar;

}  // namespace
