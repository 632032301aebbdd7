#pragma once
// What the page logic (PageLogic.h) sees of a window: its controls by id
// (Controls.h), the status log, the progress bars and the window's placement.
// A front end implements IPageView over its widgets and hands it to
// TPageLogic. The rules every implementation keeps:
// - A change made through IPageView never calls back into the logic: the logic
//   runs the handlers that should follow its own changes itself. Only what the
//   user (or a test driving the widgets) does reaches the logic's handlers.
// - Enabled and Visible are the control's own flags, whatever its parents say
//   (a control on a disabled page control still reports its own flag).
// - Everything runs on the main thread.
#include "logic/Anchors.h"
#include "logic/Controls.h"

#include <string>
#include <vector>

namespace tkv {

// The window's place: its outer frame (title bar and borders included) in
// screen coordinates, as the settings keep it, and whether it is maximized.
// Bounds are always the normal frame, the one the window returns to from
// maximized.
struct TPlacement {
    TRect Bounds;
    bool Maximized = false;
    friend bool operator==(const TPlacement&, const TPlacement&) = default;
};

class IPageView {
public:
    virtual ~IPageView() = default;

    // Edit boxes, labels, buttons (UTF-8).
    virtual std::string Text(TControlId Id) = 0;
    virtual void SetText(TControlId Id, const std::string& Text) = 0;
    // Check boxes.
    virtual bool Checked(TControlId Id) = 0;
    virtual void SetChecked(TControlId Id, bool Value) = 0;
    virtual bool Enabled(TControlId Id) = 0;
    virtual void SetEnabled(TControlId Id, bool Value) = 0;
    virtual bool Visible(TControlId Id) = 0;
    virtual void SetVisible(TControlId Id, bool Value) = 0;

    // The page control (its page index, kPageCom...) and the drop-down list
    // (its row): the selected one, -1 for none.
    virtual int Selected(TControlId Id) = 0;
    virtual void Select(TControlId Id, int Index) = 0;
    // Replaces the rows of a drop-down list; no row is selected afterwards.
    virtual void SetRows(TControlId Id, const std::vector<std::string>& Rows) = 0;
    // Makes the open list at least as wide as this row, measured in the box's font.
    virtual void FitDropDownWidth(TControlId Id, const std::string& LongestRow) = 0;

    // A progress bar at Position of 0..Max; Max 0 shows an empty bar, not a busy one.
    virtual void SetProgress(TControlId Id, int Max, int Position) = 0;

    // The status log: AppendLog adds Text as a new line at the end (Text may
    // hold line breaks, "\r\n" or "\n"; a trailing one leaves an empty line).
    virtual void ClearLog() = 0;
    virtual void AppendLog(const std::string& Text) = 0;
    // Takes back what the last AppendLog added.
    virtual void RemoveLastLog() = 0;

    // The control that has the keyboard focus in this window, None when the
    // focus is in no control of it. SetFocus(None) does nothing. Where the
    // focus goes is the page logic's to decide (TPageLogic::FocusTarget).
    virtual TControlId Focused() = 0;
    virtual void SetFocus(TControlId Id) = 0;

    // Handles the window messages waiting now, once, and returns.
    virtual void ProcessPendingMessages() = 0;
    // The busy (hourglass) pointer over the whole program, or the normal one.
    virtual void SetBusyCursor(bool Busy) = 0;

    virtual TPlacement Placement() = 0;
    // Gives the window's normal frame the Bounds fitted by FitFrame
    // (FramePlace.h) to its minimum size and the screens' work areas, then
    // maximizes when Maximized.
    virtual void SetPlacement(const TPlacement& Placement) = 0;
    // Closes the window as its title bar's close button does.
    virtual void CloseWindow() = 0;
};

} // namespace tkv
