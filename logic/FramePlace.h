#pragma once
// Where a window's outer frame (title bar and borders included) may go: the
// stored frame is kept where it was when all of it still fits on a screen,
// and otherwise sized and moved so that it does. Both windows run their
// restored frame through this once they know their minimum frame size.
#include "logic/Anchors.h"

#include <vector>

namespace tkv {

// Frame grown to MinFrame, then shrunk to the work area it overlaps most (the
// first one, the primary screen's, when it overlaps none), then shifted so
// that it lies inside that work area. WorkAreas in screen coordinates; with
// none, only the minimum size applies.
TRect FitFrame(TRect Frame, TSize MinFrame, const std::vector<TRect>& WorkAreas);

} // namespace tkv
