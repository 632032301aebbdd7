#pragma once
// The port chooser bound to the window's cable page: the toolkit-free logic
// of logic/PortChooser driving cbPort, edtPortName and their neighbours.
#include "logic/PortChooser.h"

#include <QMetaObject>

namespace tkv {

class TSTForm;

class TFormPortChooser : public IPortChooserView {
public:
    TFormPortChooser(TSTForm& Form, TSTSettings& Settings);
    ~TFormPortChooser() override;
    TFormPortChooser(const TFormPortChooser&) = delete;
    TFormPortChooser& operator=(const TFormPortChooser&) = delete;

    TPortChooser& Chooser() { return FChooser; }

    // How windows made from now on list and try ports (tests substitute
    // fakes); empty members take the real discovery and port try.
    static void SetPortAccess(TPortAccess Access);

    bool CablePageActive() override;
    bool Started() override;
    bool StopRequested() override;
    void ClearStopRequest() override;
    void SetControlsEnabled(bool Value) override;
    void SetBusyCursor(bool Busy) override;
    void ProcessPendingMessages() override;
    void ShowPortRows(const std::vector<TPortRow>& Rows) override;
    void SelectPortRow(int Index) override;
    void FitDropDownWidth(const std::string& LongestLabel) override;
    void ShowPortMode(bool Manual, const std::string& PortText) override;
    void ShowManualModeControls(bool Manual) override;
    void UpdateGoButton() override;

private:
    TSTForm& FForm;
    TPortChooser FChooser;
    bool FBusyCursor = false;
    QMetaObject::Connection FEdited;
};

} // namespace tkv
