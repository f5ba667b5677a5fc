/*
 * Builds nested records out of smaller ones, each call allocating fresh objects and handing them
 * over as a handle. The small builders for vectors, general info and selections feed offLine and
 * member, which explRule gathers into one record. Figure and strip feed each other, so strips can
 * nest. Numbers and texts not taken as parameters are fixed, so equal arguments give records with
 * equal content.
 */
#pragma once
// Builders of the view, display-state and figure records for the tests, each
// answering a counted handle.

#include <utility>

#include "nd_canvas_size_l01_wire.h"
#include "nd_explstate_l01_wire.h"
#include "nd_figure_l01_wire.h"
#include "nd_layerstate_l01_wire.h"
#include "nd_namedview_l01_wire.h"
#include "nd_process_steps_fi_l01_wire.h"
#include "nd_style_l01_wire.h"
#include "nd_thumbnail_fi_l01_wire.h"
#include "nd_view_mgr_l01_wire.h"
#include "ndtest/modelfixtures.h"

namespace ndtest {

// Cell (r, c) holds r * 10 + c + 0.5.
inline xrchandle<ND_ViewMatrix> viewMatrix() {
    double l[16];
    // Index 6 is row 1, column 2, which gives 10 + 2 + 0.5 = 12.5. The sixteen values all differ,
    // so two swapped cells show up in a comparison.
    for (int i = 0; i < 16; ++i)
        l[i] = (i / 4) * 10 + i % 4 + 0.5;
    return own<ND_ViewMatrix>(new ND_ViewMatrix_i(l[0], l[1], l[2], l[3], l[4], l[5], l[6], l[7],
                                                  l[8], l[9], l[10], l[11], l[12], l[13], l[14],
                                                  l[15]));
}

inline xrchandle<ND_VMBaseType_L01> baseState(int id, const char* name) {
    return own<ND_VMBaseType_L01>(new ND_VMBaseType_L01_i(id, 2, xstring(name)));
}

inline xrchandle<ND_BaseVector_L01> vec(double x, double y, double z) {
    return own<ND_BaseVector_L01>(new ND_BaseVector_L01_i(x, y, z));
}

inline xrchandle<ND_BaseGenInfo_L01> genInfo(int font) {
    return own<ND_BaseGenInfo_L01>(new ND_BaseGenInfo_L01_i(font, 3, 1));
}

// The id goes in twice, as the second of the ints and as the last argument: selection(2) passes
// {1, 2}, 4 and 2.
inline xrchandle<ND_ExplState_OlineSel3d> selection(int id) {
    return own<ND_ExplState_OlineSel3d>(new ND_ExplState_OlineSel3d_i(ints({1, id}), 4, id));
}

// A line with two jogs and two points, or without jogs and points.
inline xrchandle<ND_ExplState_OffLine_L01> offLine(int id, bool jogs) {
    // Without jogs both handles stay unset, so the record is built with no sequence at all rather
    // than with one of zero elements.
    xrchandle<ND_ESOlineJogArr_L01> js;
    xrchandle<ND_ESOlinePointArr_L01> ps;
    if (jogs) {
        js = seqOf<ND_ESOlineJogArr_L01>(
            {own<ND_ExplStateJog_L01>(new ND_ExplStateJog_L01_i(0, vec(1, 2, 3))),
             own<ND_ExplStateJog_L01>(new ND_ExplStateJog_L01_i(1, vec(4, 5, 6)))});
        ps = seqOf<ND_ESOlinePointArr_L01>({vec(0, 0, 0), vec(9, 9, 9)});
    }
    return own<ND_ExplState_OffLine_L01>(new ND_ExplState_OffLine_L01_i(
        id, js, selection(1), selection(2), 1.25, 2.5, ps, genInfo(7)));
}

inline xrchandle<ND_ExplState_Member_L01> member(int flag) {
    auto sys = own<ND_BaseMatrix43_L01>(
        new ND_BaseMatrix43_L01_i(vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 1), vec(10, 20, 30)));
    return own<ND_ExplState_Member_L01>(new ND_ExplState_Member_L01_i(ints({3, 4}), sys, flag));
}

// Holds one line with jogs and one without, so a single rule covers both forms of offLine.
inline xrchandle<ND_ExplStateRule_L01> explRule(int id) {
    return own<ND_ExplStateRule_L01>(new ND_ExplStateRule_L01_i(
        id, 5, xstring("explode"), 1, seqOf<ND_ExplStateMembArr>({member(0), member(1)}),
        seqOf<ND_ESOlineArr_L01>({offLine(1, true), offLine(2, false)}), genInfo(2)));
}

// The id is repeated in the ND_PICombState_L01 and ND_ProcessSteps_L01 records, so figures with
// different ids differ there too. A nested case is figure(1, strip({figure(2), figure(3)})).
inline xrchandle<ND_Figure_L01> figure(int id, xrchandle<ND_FigureList_L01> strip = {}) {
    return own<ND_Figure_L01>(new ND_Figure_L01_i(
        id, xstring("fig"), own<ND_CanvasSize_L01>(new ND_CanvasSize_L01_i(640, 480)),
        own<ND_Thumbnail_L01>(new ND_Thumbnail_L01_i(64, 48, xstring("iVBORw0KGgo="))),
        std::move(strip), own<ND_PICombState_L01>(new ND_PICombState_L01_i(id, 1, xstring("cs"))),
        own<ND_ProcessSteps_L01>(new ND_ProcessSteps_L01_i(3, id))));
}

inline xrchandle<ND_FigureList_L01> strip(std::initializer_list<xrchandle<ND_Figure_L01>> figs) {
    return own<ND_FigureList_L01>(new ND_FigureList_L01_i(seqOf<ND_FigureSeq_L01>(figs)));
}

}  // namespace ndtest
