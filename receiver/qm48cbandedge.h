// One entry of the downconverter band-edge list that Qm48ApiGetQm48cBandEdges fills: 24 bytes,
// lower edge first. The caller owns the array (room for 9 entries).
#pragma once

struct Qm48CBandEdge {
    double Lower;  // MHz
    double Upper;
    double Width;
};
static_assert(sizeof(Qm48CBandEdge) == 24);
