/*
 * Works out where a control goes when its container is resized, each axis on its own after the two
 * whole-container alignments.
 */
#include "Anchors.h"

namespace tkv {

namespace {

// One axis: Pos/Len as designed, Grow the container's growth on that axis.
void Place1D(int& Pos, int& Len, int Grow, bool Near, bool Far)
{
    // Grow may be negative; the halving then rounds towards zero, so 5 moves the control by 2 and
    // -5 by -2.
    if (Near && Far)
        Len += Grow;
    else if (Far)
        Pos += Grow;
    else if (!Near)
        Pos += Grow / 2;
}

} // namespace

TRect PlaceAnchored(const TRect& Designed, unsigned Anchors, TSize DesignedClient, TSize Client)
{
    if (Anchors & alClient) return TRect{0, 0, Client.Width, Client.Height};
    // The designed Left, Top and Width play no part here.
    if (Anchors & alBottom) return TRect{0, Client.Height - Designed.Height, Client.Width, Designed.Height};
    TRect r = Designed;
    Place1D(r.Left, r.Width, Client.Width - DesignedClient.Width, Anchors & akLeft, Anchors & akRight);
    Place1D(r.Top, r.Height, Client.Height - DesignedClient.Height, Anchors & akTop, Anchors & akBottom);
    return r;
}

} // namespace tkv
