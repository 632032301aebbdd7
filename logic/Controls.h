#pragma once
// The window's controls in one table: name, kind, parent page, caption, hint,
// designed place and anchors, initial state, tab order and look. Both windows
// make their controls from it: walk Controls() in order (a parent comes before
// its children), create a control of Kind under Parent (None: the window
// itself), give it Caption, Hint and the initial flags, and place it with
// PlaceAnchored (Anchors.h) against the designed client size of its parent
// (DesignedClientSize, DesignedPageSize) every time the parent changes size.
// The page logic names controls by TControlId only (PageView.h).
#include "logic/Anchors.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tkv {

enum class TControlKind {
    Button,     // push button
    FlatButton, // flat picture button with a hint, never takes the focus
    CheckBox,
    Edit,     // one-line edit box
    DropDown, // drop-down list without typing
    Label,
    LinkLabel,  // label that opens a page or a file when clicked (or Enter, Space when focused)
    StaticText, // framed, centred, word-wrapped text
    Bevel,      // a line
    ProgressBar,
    Memo,        // multi-line text (the status log)
    PageControl, // the pages' tabs
    Page,        // one page of the page control
};

enum class TControlId : int {
    None = -1, // as a parent: the window
    txtAbout,
    pgcMethods,
    tsCom,
    tsFile,
    tsDir,
    mmoStatus,
    btnGo,
    btnStop,
    bvl1,
    lblLink,
    lblVersion,
    lblRecord,
    btnClose,
    // Cable page.
    lbPort,
    cbPort,
    edtPortName,
    chkShowAllPorts,
    chkHandEditPort,
    btnUpdate,
    chkBackupFlash,
    pbMain,
    chkCheckCom,
    // File page.
    btnOpen,
    edtFileName,
    chkSaveConfigToNew,
    chkBackFile,
    chkCheckFile,
    // Folder page.
    btnOpenDir,
    edtDir,
    chkT0,
    chkTKV,
    chkG0,
    chkGRW,
    chkScanSubdir,
    chkBackupForDir,
    pbDir,
    chkCheckDir,
    Count
};

inline constexpr int kControlCount = int(TControlId::Count);

// The page control's pages, in this order; Select(pgcMethods, i) takes these
// indices and -1 for "no page".
inline constexpr TControlId kPages[] = {TControlId::tsCom, TControlId::tsFile, TControlId::tsDir};
inline constexpr int kPageCom = 0, kPageFile = 1, kPageDir = 2;

struct TRgb {
    std::uint8_t R = 0, G = 0, B = 0;
    friend bool operator==(const TRgb&, const TRgb&) = default;
};

enum TLookFlag : unsigned {
    lfNone = 0,
    lfBorder = 1,          // a single plain frame
    lfWhiteBack = 2,       // white background
    lfTextRgb = 4,         // text in TControlInfo::TextColor
    lfUnderline = 8,       // underlined font
    lfHandCursor = 16,     // the hand pointer over it
    lfGreyText = 32,       // the system's grey-text colour
    lfButtonFaceBack = 64, // background in the system's button-face colour
    lfReadOnly = 128,      // the user cannot type into it
    lfWrapLines = 256,     // long lines wrap at its width; a vertical scroll bar always shown
    lfAutoWidth = 512,     // as wide as its caption, never narrower than designed
    lfBottomLine = 1024,   // a bevel that draws only its bottom line
    lfDoubleBuffered = 2048,
};

enum class TPicture { None, Stop, Refresh };

struct TControlInfo {
    TControlId Id;
    const char* Name; // the control's name, also its object name in the window
    TControlKind Kind;
    TControlId Parent;   // None: the window
    const char* Caption; // "" when none; lblVersion's is set at creation
    const char* Hint;    // tooltip, "" when none
    TRect Place;         // designed, in the parent's client area
    unsigned Anchors;    // TAnchor bits, alBottom or alClient
    bool Visible;
    bool Enabled;
    bool Checked;
    int TabOrder; // position among the parent's tab stops; -1: not a tab stop
    unsigned Look = lfNone;
    TRgb TextColor = {};
    int FontHeight = 0; // pixels; 0: the window's font
    TPicture Picture = TPicture::None;
    int VisibleRows = 0; // drop-down lists
};

// The window's designed client size, which the places of its own controls
// refer to, and the designed client size of each page.
inline constexpr TSize DesignedClientSize{600, 364};
inline constexpr TSize DesignedPageSize{297, 172};
// The window's designed outer size and its minimum size.
inline constexpr TSize DesignedWindowSize{608, 391};
inline constexpr TSize MinimumWindowSize{600, 380};
// The designed font height in pixels of the window's own font.
inline constexpr int DesignedFontHeight = 11;

// Every control, parents before their children.
std::span<const TControlInfo> Controls();
const TControlInfo& Control(TControlId Id);
// The window's tab stops in the order Tab visits them: the window's own by
// TabOrder, with the page control followed by each page's stops, page by page.
// A window skips the stops that are hidden or disabled at the time.
std::vector<TControlId> TabChain();

// The designed client size of a control's parent.
TSize ParentDesignedSize(const TControlInfo& Info);

// The largest font height from Largest down to Smallest at which every
// captioned control needs no more than its designed width; Needed(Info, Height)
// is the width the toolkit needs for Info's caption (with its box or frame) at
// that height. Smallest when none fits.
int FitFontHeight(const std::function<int(const TControlInfo& Info, int Height)>& Needed, int Largest, int Smallest);
// Whether Info's caption must fit its designed width (check boxes, buttons,
// labels and pages' captions do; edits and the like have none).
bool HasFittedCaption(const TControlInfo& Info);

// How a control grows for its caption, the same in both windows: never
// narrower or lower than placed; as wide as its caption needs on one line;
// as high as the toolkit needs for its kind; a check box that would reach past
// its parent's right edge (less Margin) wraps its caption there where the
// toolkit can wrap (WrappedHeight: the height at a width); and a control held
// by the bottom edge alone grows upwards.
struct TCaptionFit {
    TRect Place;
    bool Wrapped = false;
};
TCaptionFit FitCaption(const TControlInfo& Info, TRect Placed, TSize Needed, int ParentWidth, int Margin,
                       const std::function<int(int Width)>& WrappedHeight = {});

// The smallest client size of the window at which no control held by a far
// edge alone (bottom or right; alBottom too) comes nearer than Gap to a control
// held by the near edge alone that lies before it on the same parent: below it,
// a small window would draw one over the other. Fitted: every control's place
// by id, grown for its caption at its parent's designed client size, in the
// window's pixels (a drop-down list closed); DesignedClient and DesignedPage in
// the same pixels; Client and Page: the window's client size and a page's at
// one moment (a page grows with the window on the axes the page control
// stretches on). Where nothing is in the way on an axis: 0.
TSize UnclashedClientSize(std::span<const TRect> Fitted, TSize DesignedClient, TSize DesignedPage, TSize Client,
                          TSize Page, int Gap);

} // namespace tkv
