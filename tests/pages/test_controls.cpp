// The table of controls that both windows are made from, the anchor
// arithmetic that places them and the rule that picks the font height.
#include "logic/Anchors.h"
#include "logic/Controls.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using namespace tkv;

namespace tkv {
void PrintTo(const TSize& Size, std::ostream* Os)
{
    *Os << Size.Width << " x " << Size.Height;
}
} // namespace tkv

TEST(Anchors, EachAxisFollowsTheEdgesItIsAnchoredTo)
{
    const TRect designed{10, 20, 100, 30};
    const TSize client{600, 364};
    struct TCase {
        const char* Name;
        unsigned Anchors;
        TSize Now;
        TRect Expected;
    };
    const TCase cases[] = {
        {"left top stays", akLeft | akTop, {700, 400}, {10, 20, 100, 30}},
        {"right moves with the right edge", akRight | akTop, {700, 400}, {110, 20, 100, 30}},
        {"left and right stretch", akLeft | akRight | akTop, {700, 400}, {10, 20, 200, 30}},
        {"bottom moves with the bottom edge", akLeft | akBottom, {700, 400}, {10, 56, 100, 30}},
        {"all four stretch both ways", akLeft | akTop | akRight | akBottom, {700, 400}, {10, 20, 200, 66}},
        {"neither edge keeps to the middle", 0, {700, 401}, {60, 38, 100, 30}},
        {"smaller than designed moves back", akRight | akBottom, {590, 354}, {0, 10, 100, 30}},
        {"along the bottom, whole width", alBottom, {700, 400}, {0, 370, 700, 30}},
        {"fills the container", alClient, {700, 400}, {0, 0, 700, 400}},
        {"designed size changes nothing", akLeft | akTop | akRight | akBottom, client, designed},
    };
    for (const TCase& c : cases) EXPECT_EQ(PlaceAnchored(designed, c.Anchors, client, c.Now), c.Expected) << c.Name;
}

TEST(ControlTable, ParentsTabOrderAndPlacesHoldTogether)
{
    std::set<std::string> names;
    std::map<int, std::set<int>> tabStops; // parent -> orders
    for (const TControlInfo& c : Controls()) {
        SCOPED_TRACE(c.Name);
        EXPECT_TRUE(names.insert(c.Name).second) << "name twice";
        EXPECT_EQ(&Control(c.Id), &c);
        if (c.Parent != TControlId::None) {
            // Parents come first, and only the page control and its pages hold controls.
            EXPECT_LT(int(c.Parent), int(c.Id));
            const TControlKind pk = Control(c.Parent).Kind;
            EXPECT_TRUE(pk == TControlKind::Page || pk == TControlKind::PageControl);
            EXPECT_EQ(c.Kind == TControlKind::Page, pk == TControlKind::PageControl);
        }
        if (c.TabOrder >= 0) {
            EXPECT_TRUE(tabStops[int(c.Parent)].insert(c.TabOrder).second) << "tab order twice";
        }
        if (c.Anchors & (alBottom | alClient)) continue;
        // Inside the parent's designed client area.
        const TSize room = ParentDesignedSize(c);
        EXPECT_GE(c.Place.Left, 0);
        EXPECT_GE(c.Place.Top, 0);
        EXPECT_LE(c.Place.Right(), room.Width + 1); // the bevel runs one pixel past the edge
        EXPECT_LE(c.Place.Bottom(), room.Height);
        if (HasFittedCaption(c)) {
            EXPECT_GT(c.Place.Width, 0);
        }
    }
    // Tab stops run 0, 1, 2... within each parent.
    for (const auto& [parent, orders] : tabStops) EXPECT_EQ(*orders.rbegin() + 1, int(orders.size())) << parent;
    // The page control's pages in the order of kPages.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Control(kPages[i]).Kind, TControlKind::Page);
}

TEST(ControlTable, NeighboursOnARowDoNotOverlap)
{
    // Check boxes side by side may take their whole designed width.
    const TControlId row[] = {TControlId::chkT0, TControlId::chkTKV, TControlId::chkG0, TControlId::chkGRW};
    for (std::size_t i = 1; i < std::size(row); ++i)
        EXPECT_LE(Control(row[i - 1]).Place.Right(), Control(row[i]).Place.Left) << Control(row[i]).Name;
    EXPECT_LE(Control(TControlId::chkShowAllPorts).Place.Right(), Control(TControlId::btnUpdate).Place.Left);
    EXPECT_LE(Control(TControlId::lblLink).Place.Right(), Control(TControlId::lblVersion).Place.Left);
}

TEST(ControlTable, FontHeightIsTheLargestAtWhichEveryCaptionFits)
{
    // Captions as wide as their designed widths at height 10.
    auto scaled = [](int Factor) {
        return [Factor](const TControlInfo& Info, int Height) { return Info.Place.Width * Height * Factor / 100; };
    };
    EXPECT_EQ(FitFontHeight(scaled(10), 11, 8), 10);
    EXPECT_EQ(FitFontHeight(scaled(9), 11, 8), 11);
    EXPECT_EQ(FitFontHeight(scaled(20), 11, 8), 8) << "the smallest when none fits";
    // Only one control too wide decides it.
    EXPECT_EQ(FitFontHeight([](const TControlInfo& Info,
                               int Height) { return Info.Id == TControlId::chkBackupFlash && Height > 9 ? 1000 : 0; },
                            11, 8),
              9);
    // Controls of their own font height are not measured.
    EXPECT_EQ(
        FitFontHeight([](const TControlInfo& Info, int) { return Info.Id == TControlId::txtAbout ? 1000 : 0; }, 11, 8),
        11);
}

// How a caption makes its control grow, decided once for both windows.
TEST(FitCaption, GrowsForTheCaptionWrapsCheckBoxesAndKeepsBottomEdges)
{
    using Id = TControlId;
    const auto wrapped = [](int Width) { return Width < 200 ? 34 : 17; };
    struct TCase {
        const char* Name;
        Id Control;
        TRect Placed;
        TSize Needed;
        int ParentWidth;
        TRect Expected;
        bool Wrapped;
    };
    const TCase cases[] = {
        {"button wider for its caption, never lower",
         Id::btnOpen,
         {12, 12, 245, 25},
         {300, 20},
         600,
         {12, 12, 300, 25},
         false},
        {"a caption that fits changes nothing",
         Id::btnOpen,
         {12, 12, 245, 25},
         {100, 20},
         600,
         {12, 12, 245, 25},
         false},
        {"held by the bottom edge, it grows upwards",
         Id::btnGo,
         {12, 267, 249, 33},
         {249, 40},
         600,
         {12, 260, 249, 40},
         false},
        {"a check box past its page's edge wraps there",
         Id::chkBackFile,
         {12, 100, 230, 17},
         {400, 17},
         297,
         {12, 100, 273, 17},
         true},
        {"a check box that wraps grows by its lines",
         Id::chkBackFile,
         {12, 100, 150, 17},
         {400, 17},
         190,
         {12, 100, 166, 34},
         true},
        {"an edit box takes its height, not its text's width",
         Id::edtFileName,
         {12, 40, 273, 21},
         {900, 24},
         297,
         {12, 40, 273, 24},
         false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TCaptionFit fit = FitCaption(Control(c.Control), c.Placed, c.Needed, c.ParentWidth, 12, wrapped);
        EXPECT_EQ(fit.Place, c.Expected);
        EXPECT_EQ(fit.Wrapped, c.Wrapped);
    }
}

// How small the window may get before one control is drawn over another:
// decided once, from each window's own measure of its captions.
TEST(UnclashedClientSize, TheRowsBelowDecideHowSmallTheWindowMayGet)
{
    using Id = TControlId;
    const TSize page = DesignedPageSize;
    const TSize client = DesignedClientSize;
    auto designed = [] {
        std::vector<TRect> places;
        for (const TControlInfo& c : Controls()) places.push_back(c.Place);
        return places;
    };
    struct TCase {
        const char* Name;
        std::function<void(std::vector<TRect>&)> Change;
        TSize PageNow; // the page's size while the window's client is designed
        int Gap;
        TSize Expected;
    };
    const TCase cases[] = {
        // The folder page's check box (from 136) under the backup box (to 133)
        // and the record link (to 415) before "Закрыть" (from 492).
        {"as designed", [](auto&) {}, page, 0, {client.Width - 77, client.Height - 3}},
        {"a gap kept between them", [](auto&) {}, page, 2, {client.Width - 75, client.Height - 1}},
        {"a page taller than designed leaves more room",
         [](auto&) {},
         {page.Width, page.Height + 8},
         0,
         {client.Width - 77, client.Height - 11}},
        // "Сохранить предыдущую конфигурацию в файл" on two lines grows upwards
        // into the check box above it, even at the designed size.
        {"a caption wrapped upwards",
         [](auto& p) {
             p[std::size_t(Id::chkBackupFlash)] = {12, 119, 273, 30};
         },
         page,
         0,
         {client.Width - 77, client.Height + 2}},
        {"a label grown into the button held by the right edge",
         [](auto& p) { p[std::size_t(Id::lblRecord)].Width = 250; },
         page,
         0,
         {client.Width + 58, client.Height - 3}},
        // Side by side with the progress bar's row cleared, nothing is in the
        // way across the page.
        {"controls side by side do not count",
         [](auto& p) {
             p[std::size_t(Id::chkCheckDir)].Left = 290;
             p[std::size_t(Id::chkBackupForDir)].Width = 200;
         },
         page,
         0,
         {client.Width - 77, client.Height - 11}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<TRect> fitted = designed();
        c.Change(fitted);
        EXPECT_EQ(UnclashedClientSize(fitted, client, page, client, c.PageNow, c.Gap), c.Expected);
    }
}
