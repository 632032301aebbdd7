/*
 * Fits a window frame onto a screen by choosing the work area it overlaps most, cutting the frame
 * to that area and shifting it inside.
 */
#include "FramePlace.h"

#include <algorithm>

namespace tkv {

namespace {

long long OverlapArea(const TRect& A, const TRect& B)
{
    // A negative extent means a gap, and two of them would multiply to a positive area, so both
    // signs are tested first.
    const long long w = std::min(A.Right(), B.Right()) - std::max(A.Left, B.Left);
    const long long h = std::min(A.Bottom(), B.Bottom()) - std::max(A.Top, B.Top);
    return w > 0 && h > 0 ? w * h : 0;
}

// Start of a span of Size inside [From, From + Room): as near to Start as fits.
int ShiftInside(int Start, int Size, int From, int Room)
{
    // From 0, Room 1000, Size 300: Start 900 becomes 700. The outer max wins should Size exceed
    // Room.
    return std::max(From, std::min(Start, From + Room - Size));
}

} // namespace

TRect FitFrame(TRect Frame, TSize MinFrame, const std::vector<TRect>& WorkAreas)
{
    Frame.Width = std::max(Frame.Width, MinFrame.Width);
    Frame.Height = std::max(Frame.Height, MinFrame.Height);
    if (WorkAreas.empty()) return Frame;

    const TRect* work = &WorkAreas.front();
    long long best = 0;
    for (const TRect& w : WorkAreas) {
        const long long area = OverlapArea(Frame, w);
        if (area > best) {
            best = area;
            work = &w;
        }
    }
    // Size before position: ShiftInside needs the final size.
    Frame.Width = std::min(Frame.Width, work->Width);
    Frame.Height = std::min(Frame.Height, work->Height);
    Frame.Left = ShiftInside(Frame.Left, Frame.Width, work->Left, work->Width);
    Frame.Top = ShiftInside(Frame.Top, Frame.Height, work->Top, work->Height);
    return Frame;
}

} // namespace tkv
