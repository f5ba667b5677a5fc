// The load-time registration of the neutral-data wire bindings: one
// initialiser for the library, after the RPC modules (their "cip"
// collections carry neutral-data fields). It walks the module table below:
// each module builds its field-name strings and then runs its registrar,
// which binds "mhvx" again (harmless) and registers its types in order. A
// new module adds its row in its place.
//
// Nothing refers to the initialiser: whatever links nd must link it whole,
// or it is dropped.
#include "nd/registration.h"

#include <cipsoap/s11n.h>
#include <ndmodel/registration.h>
#include <rpcinterfaces/registration.h>
#include <rpcinterfaces/wire.h>
#include <xobject/xstring.h>

#include "comp_info_k01_wire.h"
#include "compath_info_k01_wire.h"
#include "nd3pobject_j01_wire.h"
#include "nd_application_j03_wire.h"
#include "nd_canvas_size_l01_wire.h"
#include "nd_designate_k01_wire.h"
#include "nd_explstate_l01_wire.h"
#include "nd_famtable_j03_wire.h"
#include "nd_figure_l01_wire.h"
#include "nd_layerstate_l01_wire.h"
#include "nd_mfgenc_j03_wire.h"
#include "nd_modelprop_j03_wire.h"
#include "nd_namedview_l01_wire.h"
#include "nd_parameter_j03_wire.h"
#include "nd_parameter_k01_wire.h"
#include "nd_process_steps_fi_l01_wire.h"
#include "nd_refonly_state_wire.h"
#include "nd_simprep_global_l01_wire.h"
#include "nd_simprep_j03_wire.h"
#include "nd_simprep_l01_wire.h"
#include "nd_style_l01_wire.h"
#include "nd_sysparam_j03_wire.h"
#include "nd_thumbnail_fi_l01_wire.h"
#include "nd_unit_k01_wire.h"
#include "nd_value_j03_wire.h"
#include "nd_value_k01_wire.h"
#include "nd_value_restr_j03_wire.h"
#include "nd_value_restr_k01_wire.h"
#include "nd_view_mgr_l01_wire.h"
#include "ndmoddeps_j03_wire.h"
#include "ndmoddeps_l01_wire.h"
#include "ndmodel_j03_wire.h"
#include "ndmodel_k01_wire.h"
#include "ndmodel_l01_wire.h"
#include "ndpobject_j01_wire.h"

namespace {

// The system's own classes first, then the model library's modules in the
// byte order of their names.
// The own classes' registrar builds their reflection descriptors in its
// registration order, the one their class unit gives (registerTypes_ of
// that unit, the register-all operation, is not called).
const NdModule kModules[] = {
    {"nd3pobject_j01", &s11nFieldNames_nd3pobject_j01, &registerModule_nd3pobject_j01},
    {"comp_info_k01", &s11nFieldNames_comp_info_k01, &registerModule_comp_info_k01},
    {"compath_info_k01", &s11nFieldNames_compath_info_k01, &registerModule_compath_info_k01},
    {"nd_application_j03", &s11nFieldNames_nd_application_j03, &registerModule_nd_application_j03},
    {"nd_canvas_size_l01", &s11nFieldNames_nd_canvas_size_l01, &registerModule_nd_canvas_size_l01},
    {"nd_designate_k01", &s11nFieldNames_nd_designate_k01, &registerModule_nd_designate_k01},
    {"nd_explstate_l01", &s11nFieldNames_nd_explstate_l01, &registerModule_nd_explstate_l01},
    {"nd_famtable_j03", &s11nFieldNames_nd_famtable_j03, &registerModule_nd_famtable_j03},
    {"nd_figure_l01", &s11nFieldNames_nd_figure_l01, &registerModule_nd_figure_l01},
    {"nd_layerstate_l01", &s11nFieldNames_nd_layerstate_l01, &registerModule_nd_layerstate_l01},
    {"nd_mfgenc_j03", &s11nFieldNames_nd_mfgenc_j03, &registerModule_nd_mfgenc_j03},
    {"nd_modelprop_j03", &s11nFieldNames_nd_modelprop_j03, &registerModule_nd_modelprop_j03},
    {"nd_namedview_l01", &s11nFieldNames_nd_namedview_l01, &registerModule_nd_namedview_l01},
    {"nd_parameter_j03", &s11nFieldNames_nd_parameter_j03, &registerModule_nd_parameter_j03},
    {"nd_parameter_k01", &s11nFieldNames_nd_parameter_k01, &registerModule_nd_parameter_k01},
    {"nd_process_steps_fi_l01", &s11nFieldNames_nd_process_steps_fi_l01,
     &registerModule_nd_process_steps_fi_l01},
    {"nd_refonly_state", &s11nFieldNames_nd_refonly_state, &registerModule_nd_refonly_state},
    {"nd_simprep_global_l01", &s11nFieldNames_nd_simprep_global_l01,
     &registerModule_nd_simprep_global_l01},
    {"nd_simprep_j03", &s11nFieldNames_nd_simprep_j03, &registerModule_nd_simprep_j03},
    {"nd_simprep_l01", &s11nFieldNames_nd_simprep_l01, &registerModule_nd_simprep_l01},
    {"nd_style_l01", &s11nFieldNames_nd_style_l01, &registerModule_nd_style_l01},
    {"nd_sysparam_j03", &s11nFieldNames_nd_sysparam_j03, &registerModule_nd_sysparam_j03},
    {"nd_thumbnail_fi_l01", &s11nFieldNames_nd_thumbnail_fi_l01,
     &registerModule_nd_thumbnail_fi_l01},
    {"nd_unit_k01", &s11nFieldNames_nd_unit_k01, &registerModule_nd_unit_k01},
    {"nd_value_j03", &s11nFieldNames_nd_value_j03, &registerModule_nd_value_j03},
    {"nd_value_k01", &s11nFieldNames_nd_value_k01, &registerModule_nd_value_k01},
    {"nd_value_restr_j03", &s11nFieldNames_nd_value_restr_j03, &registerModule_nd_value_restr_j03},
    {"nd_value_restr_k01", &s11nFieldNames_nd_value_restr_k01, &registerModule_nd_value_restr_k01},
    {"nd_view_mgr_l01", &s11nFieldNames_nd_view_mgr_l01, &registerModule_nd_view_mgr_l01},
    {"ndmoddeps_j03", &s11nFieldNames_ndmoddeps_j03, &registerModule_ndmoddeps_j03},
    {"ndmoddeps_l01", &s11nFieldNames_ndmoddeps_l01, &registerModule_ndmoddeps_l01},
    {"ndmodel_j03", &s11nFieldNames_ndmodel_j03, &registerModule_ndmodel_j03},
    {"ndmodel_k01", &s11nFieldNames_ndmodel_k01, &registerModule_ndmodel_k01},
    {"ndmodel_l01", &s11nFieldNames_ndmodel_l01, &registerModule_ndmodel_l01},
    {"ndpobject_j01", &s11nFieldNames_ndpobject_j01, &registerModule_ndpobject_j01},
};

constexpr int kModuleCount = static_cast<int>(sizeof kModules / sizeof kModules[0]);

// Per module, the span of the registry's order its registrar added.
struct RegistrySpan {
    int begin = 0;
    int end = 0;
};
RegistrySpan gSpans[kModuleCount];

struct NdRegistrar {
    NdRegistrar() {
        rpcinterfacesRegister();
        ndmodelRegisterModules();  // the reflection descriptors
        for (int i = 0; i < kModuleCount; ++i) {
            kModules[i].fieldNames(nullptr);
            gSpans[i].begin = cipS11nRttiTypeCount();
            kModules[i].registrar();
            gSpans[i].end = cipS11nRttiTypeCount();
        }
    }
};

const NdRegistrar kRegistrar;

}  // namespace

const NdModule* ndModules(int* count) {
    if (count)
        *count = kModuleCount;
    return kModules;
}

std::vector<NdModuleView> ndRegistryView() {
    const auto types = cipS11nRttiRegisteredTypes();
    std::vector<NdModuleView> views;
    for (int i = 0; i < kModuleCount; ++i) {
        NdModuleView v;
        v.module = kModules[i].name;
        for (int t = gSpans[i].begin; t < gSpans[i].end && t < static_cast<int>(types.size()); ++t)
            if (types[static_cast<std::size_t>(t)].first == kMhvxUri)
                v.registered.push_back(types[static_cast<std::size_t>(t)].second);
        int count = 0;
        const xstring* names = kModules[i].fieldNames(&count);
        for (int n = 0; n < count; ++n)
            v.fieldNames.emplace_back(names[n].view());
        views.push_back(std::move(v));
    }
    return views;
}
