#pragma once
// Absolute placement with anchors, without a toolkit. Each control keeps its
// designed distance to the container edges it is anchored to and stretches
// when anchored to both; on an axis anchored to neither edge it keeps its
// place relative to the middle. A front end calls PlaceAnchored for every
// control of the table (Controls.h) whenever a container changes size, with the
// container's designed client size and its current one, and moves the control
// to the result.
namespace tkv {

struct TSize {
    int Width = 0;
    int Height = 0;
    friend bool operator==(const TSize&, const TSize&) = default;
};

struct TRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    int Right() const { return Left + Width; }
    int Bottom() const { return Top + Height; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

enum TAnchor : unsigned { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
// Whole width along the container's bottom edge, keeping the designed height.
inline constexpr unsigned alBottom = 16;
// Fills the container (the pages of a page control).
inline constexpr unsigned alClient = 32;

// Where a control designed at Designed, in a container designed with the
// client size DesignedClient, goes when the container's client is Client.
TRect PlaceAnchored(const TRect& Designed, unsigned Anchors, TSize DesignedClient, TSize Client);

} // namespace tkv
