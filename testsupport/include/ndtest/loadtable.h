/*
 * Plain constants without logic: one row per module, then the sums of the two count columns as
 * literals. Nothing here derives the totals from the rows, so a changed, added or removed row has
 * to be carried into both totals by hand.
 */
#pragma once
// The neutral-data load table, written out by hand: the modules in load
// order with their wire module part, the number of field-name strings each
// builds and the number of names each registrar registers.

namespace ndtest {

struct LoadRow {
    const char* module;
    // Equal to module except in the first row, where nd3pobject_j01 has the part ndpobject_j01.
    // The last row has that same part, so wirePart does not identify a row; module does.
    const char* wirePart;  // in the registered names
    int strings;
    int names;
};

// The order of the rows is data, so they must not be sorted; new rows go where the module loads.
inline constexpr LoadRow kLoadTable[] = {
    {"nd3pobject_j01", "ndpobject_j01", 5, 7},
    {"comp_info_k01", "comp_info_k01", 5, 1},
    {"compath_info_k01", "compath_info_k01", 8, 3},
    {"nd_application_j03", "nd_application_j03", 1, 1},
    {"nd_canvas_size_l01", "nd_canvas_size_l01", 2, 1},
    {"nd_designate_k01", "nd_designate_k01", 12, 3},
    {"nd_explstate_l01", "nd_explstate_l01", 31, 14},
    {"nd_famtable_j03", "nd_famtable_j03", 16, 7},
    {"nd_figure_l01", "nd_figure_l01", 8, 3},
    {"nd_layerstate_l01", "nd_layerstate_l01", 3, 5},
    {"nd_mfgenc_j03", "nd_mfgenc_j03", 2, 1},
    {"nd_modelprop_j03", "nd_modelprop_j03", 6, 2},
    {"nd_namedview_l01", "nd_namedview_l01", 18, 4},
    {"nd_parameter_j03", "nd_parameter_j03", 13, 6},
    {"nd_parameter_k01", "nd_parameter_k01", 40, 22},
    {"nd_process_steps_fi_l01", "nd_process_steps_fi_l01", 2, 1},
    {"nd_refonly_state", "nd_refonly_state", 8, 5},
    {"nd_simprep_global_l01", "nd_simprep_global_l01", 3, 1},
    {"nd_simprep_j03", "nd_simprep_j03", 12, 7},
    {"nd_simprep_l01", "nd_simprep_l01", 15, 6},
    {"nd_style_l01", "nd_style_l01", 14, 6},
    {"nd_sysparam_j03", "nd_sysparam_j03", 1, 1},
    {"nd_thumbnail_fi_l01", "nd_thumbnail_fi_l01", 3, 1},
    {"nd_unit_k01", "nd_unit_k01", 15, 2},
    {"nd_value_j03", "nd_value_j03", 10, 3},
    {"nd_value_k01", "nd_value_k01", 1, 1},
    {"nd_value_restr_j03", "nd_value_restr_j03", 5, 3},
    {"nd_value_restr_k01", "nd_value_restr_k01", 8, 4},
    {"nd_view_mgr_l01", "nd_view_mgr_l01", 6, 6},
    {"ndmoddeps_j03", "ndmoddeps_j03", 36, 6},
    {"ndmoddeps_l01", "ndmoddeps_l01", 22, 15},
    {"ndmodel_j03", "ndmodel_j03", 6, 2},
    {"ndmodel_k01", "ndmodel_k01", 1, 1},
    {"ndmodel_l01", "ndmodel_l01", 14, 3},
    {"ndpobject_j01", "ndpobject_j01", 37, 13},
};

// Sum of the strings column over all 35 rows.
inline constexpr int kTotalStrings = 389;
// Sum of the names column over the same rows.
inline constexpr int kTotalNames = 167;

}  // namespace ndtest
