#pragma once
// The logic of the port chooser on the cable page, without the widgets: the
// refresh of the port list, the choice kept in Settings.Port, the ShowAll and
// manual modes. The window implements IPortChooserView.
#include "logic/Settings.h"
#include "ports/PortList.h"

#include <functional>
#include <string>
#include <vector>

namespace tkv {

// One row of cbPort and the port it stands for; the combo is filled from these
// rows only, so a row index means the same on both sides.
struct TPortRow {
    std::string Label; // "COM3 (USB Serial Port)"
    std::string Name;  // "COM3", what Settings.Port receives
};

class IPortChooserView {
public:
    virtual ~IPortChooserView() = default;
    virtual bool CablePageActive() = 0;
    virtual bool Started() = 0; // the start timer has fired
    virtual bool StopRequested() = 0;
    virtual void ClearStopRequest() = 0;
    virtual void SetControlsEnabled(bool Value) = 0;
    virtual void SetBusyCursor(bool Busy) = 0;
    virtual void ProcessPendingMessages() = 0;
    // Replace cbPort's rows; then select one (-1: none).
    virtual void ShowPortRows(const std::vector<TPortRow>& Rows) = 0;
    virtual void SelectPortRow(int Index) = 0;
    // Widen the drop-down for this label (measured with the box's font).
    virtual void FitDropDownWidth(const std::string& LongestLabel) = 0;
    // edtPortName shown with PortText in manual mode, cbPort otherwise.
    virtual void ShowPortMode(bool Manual, const std::string& PortText) = 0;
    // chkShowAllPorts enabled and btnUpdate visible exactly when not manual.
    virtual void ShowManualModeControls(bool Manual) = 0;
    virtual void UpdateGoButton() = 0;
};

// A view without widgets (the console, measurements): the page is active and
// started, nothing is ever stopped, and what would be shown is dropped.
class THeadlessPortChooserView : public IPortChooserView {
public:
    bool CablePageActive() override { return true; }
    bool Started() override { return true; }
    bool StopRequested() override { return false; }
    void ClearStopRequest() override {}
    void SetControlsEnabled(bool) override {}
    void SetBusyCursor(bool) override {}
    void ProcessPendingMessages() override {}
    void ShowPortRows(const std::vector<TPortRow>&) override {}
    void SelectPortRow(int) override {}
    void FitDropDownWidth(const std::string&) override {}
    void ShowPortMode(bool, const std::string&) override {}
    void ShowManualModeControls(bool) override {}
    void UpdateGoButton() override {}
};

// How ports are listed and tried. Empty members take the defaults: the
// settings' GetPortList, and an exclusive open of the port's device as a
// character device.
struct TPortAccess {
    std::function<std::vector<TItemInfo>()> ListPorts;
    std::function<bool(const std::string& ComName)> TryPort;
};

// The default port try: the port's device opens exclusively as a terminal.
bool TryPortExclusive(const std::string& ComName);

// The label of a port: "COMn", and " (description)" when it has an entry.
std::string PortLabel(int Number, const std::string* Description);
// Index of the label with the most characters (UTF-8), the first of equals; -1 if none.
int LongestLabel(const std::vector<TPortRow>& Rows);

class TPortChooser {
public:
    enum class TResult { NotRun, Manual, Stopped, Done };

    TPortChooser(TSTSettings& Settings, IPortChooserView& View, TPortAccess Access = {});
    TPortChooser(const TPortChooser&) = delete; // the default port list refers to this object
    TPortChooser& operator=(const TPortChooser&) = delete;

    TResult UpdatePortList();
    void ApplyPortMode();

    // Handlers of the cable page's controls.
    void cbPortChange(int SelectedRow);
    void chkShowAllPortsClick(bool Ticked);
    void chkHandEditPortClick(bool Ticked);
    TResult btnUpdateClick();
    void edtPortNameChange(const std::string& Text);

    const std::vector<TPortRow>& Rows() const { return FRows; }
    int SelectedRow() const { return FSelected; }
    // Names the last refresh found but could not show (in use, or not a port).
    const std::vector<std::string>& UnlistedNames() const { return FUnlisted; }
    // Ports of the list that the last refresh tried and could not open (most
    // often: in use by another program).
    const std::vector<std::string>& UnopenedNames() const { return FUnopened; }
    bool Busy() const { return FBusy; }

private:
    struct TWorkRow;
    bool Refresh();
    bool TryPorts(std::vector<TWorkRow>& Work);

    TSTSettings& FSettings;
    IPortChooserView& FView;
    TPortAccess FAccess;
    std::vector<TPortRow> FRows;
    std::vector<std::string> FUnlisted;
    std::vector<std::string> FUnopened;
    int FSelected = -1;
    bool FBusy = false;
};

} // namespace tkv
