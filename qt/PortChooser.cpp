// The cable page's port chooser: TSTForm's handlers and the view that the
// chooser's logic drives.
#include "PortChooser.h"

#include "STForm.h"
#include "WindowDialogs.h"
#include "logic/Settings.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QToolButton>

namespace tkv {

namespace {

// Lives outside the form, so it can be set before a chooser exists. The constructor below passes
// it on, which is why SetPortAccess belongs before the first use of the port chooser.
TPortAccess& FormPortAccess()
{
    static TPortAccess access;
    return access;
}

} // namespace

void TFormPortChooser::SetPortAccess(TPortAccess Access)
{
    FormPortAccess() = std::move(Access);
}

TFormPortChooser::TFormPortChooser(TSTForm& Form, TSTSettings& Settings)
    : FForm(Form), FChooser(Settings, *this, FormPortAccess())
{
    // Only what the user types becomes Port, not the text that ApplyPortMode sets.
    FEdited = QObject::connect(Form.edtPortName, &QLineEdit::textEdited, &Form, [this](const QString& Text) {
        FChooser.edtPortNameChange(Text.toUtf8().toStdString());
    });
}

TFormPortChooser::~TFormPortChooser()
{
    // The connection is tied to the form, which can outlive this object, while the lambda holds
    // this. Without the disconnect, typing could call into a destroyed chooser.
    QObject::disconnect(FEdited);
    SetBusyCursor(false);
}

bool TFormPortChooser::CablePageActive()
{
    return FForm.ActivePageIndex() == 0;
}
bool TFormPortChooser::Started()
{
    return FForm.Started();
}
bool TFormPortChooser::StopRequested()
{
    return FForm.StopRequested();
}
void TFormPortChooser::ClearStopRequest()
{
    FForm.FStopRequested = false;
}
void TFormPortChooser::SetControlsEnabled(bool Value)
{
    FForm.SetControlsEnabled(Value);
}

void TFormPortChooser::SetBusyCursor(bool Busy)
{
    // Qt stacks override cursors, so each set needs exactly one restore. Ignoring a repeated value
    // keeps them paired, and lets the destructor ask for false at any time.
    if (Busy == FBusyCursor) return;
    FBusyCursor = Busy;
    if (Busy)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
}

void TFormPortChooser::ProcessPendingMessages()
{
    // Lets Stop and closing the window through while ports are tried; every
    // control that could start another refresh is disabled meanwhile.
    QCoreApplication::processEvents();
}

void TFormPortChooser::ShowPortRows(const std::vector<TPortRow>& Rows)
{
    // Combo box and FPortList are cleared and filled together, so that a row's index in the box is
    // also the index of its port name.
    FForm.cbPort->clear();
    FForm.FPortList.clear();
    for (const TPortRow& r : Rows) {
        FForm.cbPort->addItem(ToQString(r.Label));
        FForm.FPortList.push_back(r.Name);
    }
}

void TFormPortChooser::SelectPortRow(int Index)
{
    FForm.cbPort->setCurrentIndex(Index);
}

void TFormPortChooser::FitDropDownWidth(const std::string& LongestLabel)
{
    QComboBox* box = FForm.cbPort;
    if (box->count() == 0) return;
    // Widens only the opened list, not the box: a label 200 pixels wide gives a minimum of 205.
    box->view()->setMinimumWidth(QFontMetrics(box->font()).horizontalAdvance(ToQString(LongestLabel)) + 5);
}

void TFormPortChooser::ShowPortMode(bool Manual, const std::string& PortText)
{
    // Exactly one of the two is visible, the edit field or the list. The text is set in both
    // modes.
    FForm.edtPortName->setVisible(Manual);
    FForm.cbPort->setVisible(!Manual);
    FForm.edtPortName->setText(ToQString(PortText));
}

void TFormPortChooser::ShowManualModeControls(bool Manual)
{
    // In manual mode the check box stays visible but greyed, while the update button disappears.
    FForm.chkShowAllPorts->setEnabled(!Manual);
    FForm.btnUpdate->setVisible(!Manual);
}

void TFormPortChooser::UpdateGoButton()
{
    FForm.UpdateGoButton();
}

// --- the window's handlers -------------------------------------------------

TPortChooser& TSTForm::PortChooser()
{
    // Made at the first call, and the handlers below all come through here. The form's edtPortName
    // must exist by then, as the constructor connects to it.
    if (!FPortChooser) FPortChooser = std::make_unique<TFormPortChooser>(*this, FSettings);
    return FPortChooser->Chooser();
}

void TSTForm::UpdatePortList()
{
    PortChooser().UpdatePortList();
}
void TSTForm::ApplyPortMode()
{
    PortChooser().ApplyPortMode();
}
void TSTForm::cbPortChange()
{
    // With no row selected, Qt's current index is -1, and it is passed on as it is.
    PortChooser().cbPortChange(cbPort->currentIndex());
}
void TSTForm::chkShowAllPortsClick()
{
    PortChooser().chkShowAllPortsClick(chkShowAllPorts->isChecked());
}
void TSTForm::chkHandEditPortClick()
{
    PortChooser().chkHandEditPortClick(chkHandEditPort->isChecked());
}
void TSTForm::btnUpdateClick()
{
    PortChooser().btnUpdateClick();
}

} // namespace tkv
