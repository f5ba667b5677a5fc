// Out-of-line helpers of the model classes: array positions and the union
// and array descriptors.
#include "ndmodel/ndbinding.h"

// Turns a row and column into a row-major position, and builds array and union descriptors once
// per cache slot. Negative indexes are reported before upper bounds, and rows before columns; with
// 4 rows and 3 columns, (3, 2) gives 11. Both builders fill the caller's slot before they ask for
// element or member types, and add the descriptor to the map only once it is initialised.
int ndArrayPos(int row, int column, int rows, int columns) {
    if (row < 0)
        ciphThrowNegativeIndex(row);
    if (column < 0)
        ciphThrowNegativeIndex(column);
    if (row >= rows)
        ciphThrowInvalidArrayIndex(0, row);
    if (column >= columns)
        ciphThrowInvalidArrayIndex(1, column);
    return row * columns + column;
}

xrttiobject* ndBuildArray(xrttiarray*& cache, const char* name, xrtti* (*element)(), int rows,
                          int columns, xrttiArrayAt at) {
    if (cache)
        return cache;
    cache = new xrttiarray();
    xrttiarray* desc = cache;
    desc->initializeRttiArray(name, 1, element(), 0, rows, columns, at);
    cipRttiAddToMap(desc);
    return desc;
}

xrttiobject* ndUnionRtti(xrttiunion*& cache, const char* name, const bindAttrRow* members,
                         int nmembers) {
    if (cache)
        return cache;
    // Cached first: a member type that leads back here gets this descriptor.
    cache = new xrttiunion();
    xrttiunion* desc = cache;
    std::vector<xrttiattr*> list;
    list.reserve(static_cast<std::size_t>(nmembers));
    for (int i = 0; i < nmembers; ++i)
        list.push_back(
            new xrttiattr(members[i].name, members[i].type(), members[i].flag, members[i].getter));
    // With no members a null pointer is passed, not the data() of an empty vector.
    desc->initializeRttiUnion(name, 1, nmembers, nmembers ? list.data() : nullptr);
    cipRttiAddToMap(desc);
    return desc;
}
