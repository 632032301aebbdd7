/*
 * Holds the window's layout as one constant table and derives from it the tab order, the font
 * height, the room for captions and the smallest usable window. Lookups go by control id, which
 * doubles as the row number. For layout, a placed rectangle is first grown for its caption; the
 * grown rectangles of all controls, again indexed by id, are then measured against each other to
 * see how far the window may shrink. The text measurements come from the caller, so the code
 * itself needs no toolkit and keeps no changing state.
 */
#include "Controls.h"

#include "Messages.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace tkv {

namespace {

using enum TControlId;
using K = TControlKind;

constexpr unsigned LT = akLeft | akTop;
constexpr unsigned LB = akLeft | akBottom;
constexpr unsigned All = akLeft | akTop | akRight | akBottom;

// Check boxes and labels have no width in the design: theirs is the room they
// may take before the next control or the page's margin.
// clang-format off
constexpr std::array<TControlInfo, kControlCount> kControls = {{
    {txtAbout, "txtAbout", K::StaticText, None, wmsg::About, "", {12, 8, 577, 45}, LT | akRight, true, true, false, -1, lfBorder | lfWhiteBack | lfTextRgb, {89, 89, 89}, 16},
    {pgcMethods, "pgcMethods", K::PageControl, None, "", "", {12, 60, 305, 200}, LT | akBottom, true, true, false, 0},
    {tsCom, "tsCom", K::Page, pgcMethods, wmsg::PageCom, "", {0, 0, 297, 172}, alClient, true, true, false, -1},
    {tsFile, "tsFile", K::Page, pgcMethods, wmsg::PageFile, "", {0, 0, 297, 172}, alClient, true, true, false, -1},
    {tsDir, "tsDir", K::Page, pgcMethods, wmsg::PageDir, "", {0, 0, 297, 172}, alClient, true, true, false, -1},
    {mmoStatus, "mmoStatus", K::Memo, None, "", "", {324, 60, 265, 240}, All, true, true, false, 1, lfReadOnly | lfWrapLines | lfButtonFaceBack},
    {btnGo, "btnGo", K::Button, None, wmsg::GoCaption, "", {12, 267, 249, 33}, LB, true, true, false, 2},
    {btnStop, "btnStop", K::FlatButton, None, "", wmsg::StopHint, {280, 267, 36, 33}, LB, false, true, false, 3, lfNone, {}, 0, TPicture::Stop},
    {bvl1, "bvl1", K::Bevel, None, "", "", {0, 303, 601, 10}, akLeft | akRight | akBottom, true, true, false, -1, lfBottomLine},
    {lblLink, "lblLink", K::LinkLabel, None, wmsg::LinkCaption, "", {12, 329, 137, 13}, LB, true, true, false, 4, lfTextRgb | lfUnderline | lfHandCursor | lfAutoWidth, {0, 0, 128}},
    {lblVersion, "lblVersion", K::Label, None, "", "", {200, 329, 45, 13}, LB, true, true, false, -1, lfGreyText | lfAutoWidth},
    {lblRecord, "lblRecord", K::LinkLabel, None, wmsg::RecordCaption, wmsg::RecordHint, {300, 329, 115, 13}, LB, true, true, false, 5, lfTextRgb | lfUnderline | lfHandCursor | lfAutoWidth, {0, 0, 128}},
    {btnClose, "btnClose", K::Button, None, wmsg::CloseCaption, "", {492, 323, 99, 25}, akRight | akBottom, true, true, false, 6},
    // Cable page.
    {lbPort, "lbPort", K::Label, tsCom, wmsg::PortLabel, "", {12, 16, 60, 13}, LT, true, true, false, -1, lfAutoWidth},
    {cbPort, "cbPort", K::DropDown, tsCom, "", "", {12, 36, 273, 21}, LT, true, true, false, 0, lfNone, {}, 0, TPicture::None, 4},
    {edtPortName, "edtPortName", K::Edit, tsCom, "", "", {12, 36, 273, 21}, LT, false, true, false, 1},
    {chkShowAllPorts, "chkShowAllPorts", K::CheckBox, tsCom, wmsg::ShowAllPorts, "", {12, 64, 230, 17}, LT, true, true, false, 2},
    {chkHandEditPort, "chkHandEditPort", K::CheckBox, tsCom, wmsg::HandEditPort, "", {12, 84, 230, 17}, LT, true, true, false, 3},
    {btnUpdate, "btnUpdate", K::FlatButton, tsCom, "", wmsg::UpdateHint, {254, 68, 30, 30}, LT, true, true, false, 4, lfNone, {}, 0, TPicture::Refresh},
    {chkBackupFlash, "chkBackupFlash", K::CheckBox, tsCom, wmsg::BackupFlash, "", {12, 132, 273, 17}, LB, true, true, false, 6},
    {pbMain, "pbMain", K::ProgressBar, tsCom, "", "", {0, 155, 297, 17}, alBottom, true, true, false, -1, lfDoubleBuffered},
    {chkCheckCom, "chkCheckCom", K::CheckBox, tsCom, wmsg::CheckOnly, "", {12, 104, 273, 17}, LT, true, true, false, 5},
    // File page.
    {btnOpen, "btnOpen", K::Button, tsFile, wmsg::OpenFile, "", {12, 12, 245, 25}, LT, true, true, false, 0},
    {edtFileName, "edtFileName", K::Edit, tsFile, "", "", {12, 48, 277, 21}, LT | akRight, true, true, false, 1},
    {chkSaveConfigToNew, "chkSaveConfigToNew", K::CheckBox, tsFile, wmsg::SaveConfigToNew, "", {12, 80, 273, 17}, LT, true, true, false, 2},
    {chkBackFile, "chkBackFile", K::CheckBox, tsFile, wmsg::BackFile, "", {12, 100, 273, 17}, LT, true, true, false, 3},
    {chkCheckFile, "chkCheckFile", K::CheckBox, tsFile, wmsg::CheckOnly, "", {12, 120, 273, 17}, LT, true, true, false, 4},
    // Folder page.
    {btnOpenDir, "btnOpenDir", K::Button, tsDir, wmsg::OpenDir, "", {12, 12, 149, 25}, LT, true, true, false, 0},
    {edtDir, "edtDir", K::Edit, tsDir, "", "", {12, 44, 269, 21}, LT | akRight, true, true, false, 1},
    {chkT0, "chkT0", K::CheckBox, tsDir, wmsg::ExtT0, "", {12, 72, 90, 17}, LT, true, true, false, 2},
    {chkTKV, "chkTKV", K::CheckBox, tsDir, wmsg::ExtTKV, "", {104, 72, 66, 17}, LT, true, true, false, 3},
    {chkG0, "chkG0", K::CheckBox, tsDir, wmsg::ExtG0, "", {172, 72, 62, 17}, LT, true, true, false, 4},
    {chkGRW, "chkGRW", K::CheckBox, tsDir, wmsg::ExtGRW, "", {236, 72, 59, 17}, LT, true, true, false, 5},
    {chkScanSubdir, "chkScanSubdir", K::CheckBox, tsDir, wmsg::ScanSubdir, "", {12, 96, 273, 17}, LT, true, true, false, 6},
    {chkBackupForDir, "chkBackupForDir", K::CheckBox, tsDir, wmsg::BackupForDir, "", {12, 116, 273, 17}, LT, true, true, true, 7},
    {pbDir, "pbDir", K::ProgressBar, tsDir, "", "", {0, 155, 297, 17}, alBottom, true, true, false, -1},
    {chkCheckDir, "chkCheckDir", K::CheckBox, tsDir, wmsg::CheckOnly, "", {12, 136, 273, 17}, LB, true, true, false, 8},
}};
// clang-format on

constexpr bool InIdOrder()
{
    // A row left out at the end is caught too: the array fills it with zeros, and an Id of 0
    // matches only the first row.
    for (int i = 0; i < kControlCount; ++i)
        if (int(kControls[std::size_t(i)].Id) != i) return false;
    return true;
}
static_assert(InIdOrder(), "the table lists the controls in the order of their ids");

} // namespace

std::span<const TControlInfo> Controls()
{
    return kControls;
}

const TControlInfo& Control(TControlId Id)
{
    // Id must name a real control. None is -1 and Count is one past the last row, so callers
    // handle a parent of None before coming here.
    return kControls[std::size_t(Id)];
}

std::vector<TControlId> TabChain()
{
    // Sorting by TabOrder matters because the table is not in that order: chkCheckCom is the cable
    // page's last row, yet its 5 puts it before chkBackupFlash with 6.
    auto stopsOf = [](TControlId Parent) {
        std::vector<const TControlInfo*> stops;
        for (const TControlInfo& c : kControls)
            if (c.Parent == Parent && c.TabOrder >= 0) stops.push_back(&c);
        std::ranges::sort(stops, {}, &TControlInfo::TabOrder);
        return stops;
    };
    std::vector<TControlId> chain;
    for (const TControlInfo* c : stopsOf(None)) {
        chain.push_back(c->Id);
        if (c->Kind != K::PageControl) continue;
        // The pages have TabOrder -1 and so are no stops themselves; their contents are reached
        // through kPages. The chain therefore starts pgcMethods, cbPort, edtPortName, and
        // mmoStatus follows only after the folder page's last stop.
        for (TControlId page : kPages)
            for (const TControlInfo* p : stopsOf(page)) chain.push_back(p->Id);
    }
    return chain;
}

TSize ParentDesignedSize(const TControlInfo& Info)
{
    // Must come first, as None has no row to look up.
    if (Info.Parent == TControlId::None) return DesignedClientSize;
    if (Control(Info.Parent).Kind == TControlKind::Page) return DesignedPageSize;
    const TRect& p = Control(Info.Parent).Place;
    return TSize{p.Width, p.Height};
}

bool HasFittedCaption(const TControlInfo& Info)
{
    // This leaves out lblVersion, whose caption is empty in the table; FitCaption still widens it
    // because of its lfAutoWidth.
    if (*Info.Caption == '\0') return false;
    switch (Info.Kind) {
    case TControlKind::Button:
    case TControlKind::CheckBox:
    case TControlKind::Label:
    case TControlKind::LinkLabel:
        return true;
    default:
        return false;
    }
}

TCaptionFit FitCaption(const TControlInfo& Info, TRect Placed, TSize Needed, int ParentWidth, int Margin,
                       const std::function<int(int Width)>& WrappedHeight)
{
    TCaptionFit fit{Placed, false};
    TRect& r = fit.Place;
    // Taken before anything grows, since the last step needs the edge as it was placed.
    const int bottom = r.Bottom();
    if (HasFittedCaption(Info) || (Info.Look & lfAutoWidth)) r.Width = std::max(r.Width, Needed.Width);
    switch (Info.Kind) {
    case K::Button:
    case K::CheckBox:
    case K::Label:
    case K::LinkLabel:
    case K::Edit:
    case K::DropDown:
        r.Height = std::max(r.Height, Needed.Height);
        break;
    default:
        break;
    }
    // With a parent 297 wide, Left 12 and Margin 8 the room is 277. A check box whose caption
    // needs 300 is cut back to 277 and takes the height WrappedHeight gives for that width.
    // Without a WrappedHeight it stays 300 wide on one line.
    const int room = ParentWidth - r.Left - Margin;
    if (Info.Kind == K::CheckBox && WrappedHeight && room > 0 && r.Width > room) {
        r.Width = room;
        r.Height = std::max(r.Height, WrappedHeight(room));
        fit.Wrapped = true;
    }
    // Has to follow every change of height. A control placed at Top 132 with height 17 ends at
    // 149; grown to 34 it starts at 115 and still ends at 149.
    if ((Info.Anchors & akBottom) && !(Info.Anchors & akTop)) r.Top = bottom - r.Height;
    return fit;
}

int FitFontHeight(const std::function<int(const TControlInfo& Info, int Height)>& Needed, int Largest, int Smallest)
{
    // Smallest is never measured: it is the answer when all larger heights fail, and also when
    // Largest is not above it.
    for (int h = Largest; h > Smallest; --h) {
        const bool fits = std::ranges::all_of(kControls, [&](const TControlInfo& c) {
            // A control with a FontHeight of its own does not follow the window's font, so it has
            // no say in the choice.
            return !HasFittedCaption(c) || c.FontHeight != 0 || Needed(c, h) <= c.Place.Width;
        });
        if (fits) return h;
    }
    return Smallest;
}

namespace {

enum class THold { None, Near, Far, Both };

// Which edges of its parent hold a control on one axis.
THold HoldOn(unsigned Anchors, bool Vertical)
{
    // The two alignments are settled before the single edges because their rows carry no TAnchor
    // bits. A control along the bottom counts as stretching horizontally but as held by the far
    // edge vertically.
    if (Anchors & alClient) return THold::Both;
    if (Anchors & alBottom) return Vertical ? THold::Far : THold::Both;
    const bool nearEdge = Anchors & (Vertical ? akTop : akLeft);
    const bool farEdge = Anchors & (Vertical ? akBottom : akRight);
    return nearEdge && farEdge ? THold::Both : nearEdge ? THold::Near : farEdge ? THold::Far : THold::None;
}

// Zero and negative growth are real answers, so "no such pair" needs a value of its own, which
// callers must test for before adding to it.
constexpr int kNothingInTheWay = std::numeric_limits<int>::min();

// How much Parent's client must grow on one axis (negative: may shrink) before
// a control held by the far edge comes nearer than Gap to one held by the near
// edge that the table puts before it.
int NeededGrowth(TControlId Parent, std::span<const TRect> Fitted, bool Vertical, int Gap)
{
    const auto start = [Vertical](const TRect& R) { return Vertical ? R.Top : R.Left; };
    const auto end = [Vertical](const TRect& R) { return Vertical ? R.Bottom() : R.Right(); };
    // On the other axis; a control along the bottom spans the whole width.
    const auto across = [Vertical](const TControlInfo& Info, const TRect& R) {
        // The widest range makes it overlap every control above it, whatever width its fitted
        // rectangle has.
        if (Vertical && (Info.Anchors & alBottom))
            return std::pair{std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
        return Vertical ? std::pair{R.Left, R.Right()} : std::pair{R.Top, R.Bottom()};
    };
    int need = kNothingInTheWay;
    for (const TControlInfo& a : kControls) {
        if (a.Parent != Parent || HoldOn(a.Anchors, Vertical) != THold::Near) continue;
        const TRect& fa = Fitted[std::size_t(a.Id)];
        for (const TControlInfo& b : kControls) {
            if (b.Parent != Parent || HoldOn(b.Anchors, Vertical) != THold::Far) continue;
            // Order is judged by the designed places, because captions may have grown so far that
            // the fitted rectangles already overlap, and such a pair must still count.
            if (start(b.Place) < end(a.Place)) continue; // not after it in the design
            const TRect& fb = Fitted[std::size_t(b.Id)];
            const auto [a0, a1] = across(a, fa);
            const auto [b0, b1] = across(b, fb);
            // Edges that merely touch do not count as overlapping.
            if (a1 <= b0 || b1 <= a0) continue; // side by side, never in each other's way
            // The near control stays put while the far one moves with the growth, so this is the
            // growth that leaves exactly Gap between them. With designed places and a Gap of 4,
            // chkBackupForDir ends at 133 and chkCheckDir starts at 136, giving 1; chkCheckCom
            // ends at 121 and chkBackupFlash starts at 132, giving -7. The largest value wins, as
            // it satisfies every pair.
            need = std::max(need, end(fa) + Gap - start(fb));
        }
    }
    return need;
}

} // namespace

TSize UnclashedClientSize(std::span<const TRect> Fitted, TSize DesignedClient, TSize DesignedPage, TSize Client,
                          TSize Page, int Gap)
{
    // Width first, then height; an axis without any clashing pair stays 0.
    int smallest[2] = {0, 0};
    for (const bool vertical : {false, true}) {
        int& size = smallest[vertical ? 1 : 0];
        const auto of = [vertical](TSize S) { return vertical ? S.Height : S.Width; };
        // At the designed places with a Gap of 4, lblRecord ends at 415 and btnClose starts at
        // 492, so the width may shrink by 73, from 600 to 527.
        if (const int g = NeededGrowth(TControlId::None, Fitted, vertical, Gap); g != kNothingInTheWay)
            size = std::max(size, of(DesignedClient) + g);
        // A page is its parent's client: it grows with the window only where
        // the page control stretches.
        if (HoldOn(Control(TControlId::pgcMethods).Anchors, vertical) != THold::Both) continue;
        // The page needs its designed size plus g. Client less Page is what the window has around
        // the page, which stays the same while both grow together, so adding it turns a page size
        // into a window size. With a page of 172 in a window of 364 and g of 1, that is 173 + 192
        // = 365.
        for (TControlId page : kPages)
            if (const int g = NeededGrowth(page, Fitted, vertical, Gap); g != kNothingInTheWay)
                size = std::max(size, of(DesignedPage) + g - of(Page) + of(Client));
    }
    return TSize{smallest[0], smallest[1]};
}

} // namespace tkv
