#include "PortChooser.h"

#include "base/Text.h"
#include "link/PortNames.h"
#include "link/PortProbe.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

namespace tkv {

namespace {

std::size_t Utf8Length(const std::string& s)
{
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

bool TryPortExclusive(const std::string& ComName)
{
    // A name without a device of its own would be opened as a file in the
    // current folder; such a name is no port.
    if (ComNumberOfName(ComName) <= 0) return false;
    // Opened by its resolved path, so the name is looked up once per try.
    const std::filesystem::path device = ResolvePortPath(ComName);
    return device != std::filesystem::path(ComName) && CanOpenPort(device.string());
}

std::string PortLabel(int Number, const std::string* Description)
{
    std::string label = "COM" + std::to_string(Number);
    if (Description) label += " (" + *Description + ")";
    return label;
}

int LongestLabel(const std::vector<TPortRow>& Rows)
{
    int best = -1;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < Rows.size(); ++i) {
        std::size_t n = Utf8Length(Rows[i].Label);
        if (best < 0 || n > bestLength) {
            best = static_cast<int>(i);
            bestLength = n;
        }
    }
    return best;
}

// A port during a refresh: its name, its entry from discovery if any, and the
// number it opened under (-1 until a try succeeds).
struct TPortChooser::TWorkRow {
    std::string Name;
    std::optional<std::string> Description;
    int Number = -1;
};

TPortChooser::TPortChooser(TSTSettings& Settings, IPortChooserView& View, TPortAccess Access)
    : FSettings(Settings), FView(View), FAccess(std::move(Access))
{
    if (!FAccess.ListPorts) FAccess.ListPorts = [this] { return FSettings.GetPortList(); };
    if (!FAccess.TryPort) FAccess.TryPort = TryPortExclusive;
}

void TPortChooser::ApplyPortMode()
{
    FView.ShowPortMode(FSettings.UserPortName, FSettings.Port);
}

bool TPortChooser::TryPorts(std::vector<TWorkRow>& Work)
{
    // Pending messages run before every try, so Stop acts within one try.
    auto stopNow = [this] {
        FView.ProcessPendingMessages();
        return FView.StopRequested();
    };

    if (FSettings.ShowAll) {
        // Probe every number: finds ports that discovery does not know.
        for (int n = 256; n >= 0; --n) {
            if (stopNow()) return false;
            std::string name = "COM" + std::to_string(n);
            if (!FAccess.TryPort(name)) continue;
            auto it = std::find_if(Work.begin(), Work.end(),
                                   [&](const TWorkRow& r) { return r.Number < 0 && EqualNoCase(r.Name, name); });
            if (it != Work.end())
                it->Number = n;
            else
                Work.push_back({name, std::nullopt, n});
        }
    } else {
        for (std::size_t i = Work.size(); i-- > 0;) {
            if (stopNow()) return false;
            int n = ComNumberOfName(Work[i].Name);
            if (n > 0 && FAccess.TryPort("COM" + std::to_string(n))) {
                Work[i].Number = n;
            } else {
                if (n > 0) FUnopened.insert(FUnopened.begin(), "COM" + std::to_string(n));
                Work.erase(Work.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    return true;
}

TPortChooser::TResult TPortChooser::UpdatePortList()
{
    if (!FView.CablePageActive() || !FView.Started() || FBusy) return TResult::NotRun;
    FView.ClearStopRequest();
    if (FSettings.UserPortName) {
        ApplyPortMode();
        return TResult::Manual;
    }
    if (!Refresh()) return TResult::Stopped;
    cbPortChange(FSelected);
    ApplyPortMode();
    return TResult::Done;
}

bool TPortChooser::Refresh()
{
    FRows.clear();
    FUnlisted.clear();
    FUnopened.clear();
    FSelected = -1;
    FView.ShowPortRows(FRows);
    FView.SelectPortRow(-1);
    FBusy = true;
    FView.SetControlsEnabled(false);
    FView.SetBusyCursor(true);
    // Idle again on every way out, exceptions included.
    struct TCleanUp {
        TPortChooser& C;
        ~TCleanUp()
        {
            C.FBusy = false;
            C.FView.SetControlsEnabled(true);
            C.FView.SetBusyCursor(false);
        }
    } cleanUp{*this};

    std::vector<TWorkRow> work;
    for (TItemInfo& e : FAccess.ListPorts()) work.push_back({std::move(e.Name), std::move(e.Description), -1});

    if (!TryPorts(work)) return false;

    // Opened ports by number (duplicates in their order), then the names that
    // got no number. Only the first group is shown, so cbPort's rows are a
    // prefix of the list and positions agree.
    std::stable_sort(work.begin(), work.end(), [](const TWorkRow& a, const TWorkRow& b) {
        if ((a.Number < 0) != (b.Number < 0)) return a.Number >= 0;
        return a.Number < b.Number;
    });
    for (const TWorkRow& r : work) {
        if (r.Number < 0)
            FUnlisted.push_back(r.Name);
        else
            FRows.push_back(
                {PortLabel(r.Number, r.Description ? &*r.Description : nullptr), "COM" + std::to_string(r.Number)});
    }
    FView.ShowPortRows(FRows);

    if (!FRows.empty()) {
        auto same = [this](const std::string& s) { return EqualNoCase(s, FSettings.Port); };
        auto it = std::find_if(FRows.begin(), FRows.end(), [&](const TPortRow& r) { return same(r.Name); });
        if (it != FRows.end())
            FSelected = static_cast<int>(it - FRows.begin());
        else if (std::none_of(FUnlisted.begin(), FUnlisted.end(), same))
            FSelected = 0; // a stored port known but not usable now stays, with nothing selected
        FView.FitDropDownWidth(FRows[LongestLabel(FRows)].Label);
        FView.SelectPortRow(FSelected);
    }
    return true;
}

void TPortChooser::cbPortChange(int SelectedRow)
{
    if (SelectedRow < 0 || SelectedRow >= static_cast<int>(FRows.size())) return;
    FSelected = SelectedRow;
    FSettings.Port = FRows[SelectedRow].Name;
}

void TPortChooser::chkShowAllPortsClick(bool Ticked)
{
    if (!FView.Started()) return;
    FSettings.ShowAll = Ticked;
    UpdatePortList();
}

void TPortChooser::chkHandEditPortClick(bool Ticked)
{
    if (FView.Started()) {
        FSettings.UserPortName = Ticked;
        ApplyPortMode();
        UpdatePortList();
    }
    FView.ShowManualModeControls(FSettings.UserPortName);
    FView.UpdateGoButton();
}

TPortChooser::TResult TPortChooser::btnUpdateClick()
{
    return UpdatePortList();
}

void TPortChooser::edtPortNameChange(const std::string& Text)
{
    if (FSettings.UserPortName) FSettings.Port = Text;
}

} // namespace tkv
