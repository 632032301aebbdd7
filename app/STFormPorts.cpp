// The cable page's port chooser, in its simplest form: the list holds the
// stored Port alone. The full chooser replaces this file.
#include "STForm.h"

#include "WindowDialogs.h"
#include "app/core/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>

namespace tkv {

// Does nothing until the form has started and page 0 is showing, so callers may call it at any
// time. A hand-typed port leaves the list untouched.
void TSTForm::UpdatePortList() {
    if (ActivePageIndex() != 0 || !FStarted)
        return;
    FStopRequested = false;
    if (FSettings.UserPortName) {
        ApplyPortMode();
        return;
    }
    cbPort->clear();
    // FPortList runs parallel to the items of cbPort: row i of the box is entry i here. Clear and
    // fill both together.
    FPortList.clear();
    if (!FSettings.Port.empty()) {
        FPortList.push_back(FSettings.Port);
        cbPort->addItem(ToQString(FSettings.Port));
        cbPort->setCurrentIndex(0);
    }
    cbPortChange();
    ApplyPortMode();
}

void TSTForm::ApplyPortMode() {
    edtPortName->setVisible(FSettings.UserPortName);
    cbPort->setVisible(!FSettings.UserPortName);
    edtPortName->setText(ToQString(FSettings.Port));
}

void TSTForm::cbPortChange() {
    const int i = cbPort->currentIndex();
    // An empty box reports index -1, so a refresh without a stored port leaves FSettings.Port as
    // it was.
    if (i >= 0 && i < int(FPortList.size()))
        FSettings.Port = FPortList[std::size_t(i)];
}

void TSTForm::chkShowAllPortsClick() {
    if (FStarted) {
        FSettings.ShowAll = chkShowAllPorts->isChecked();
        UpdatePortList();
    }
}

void TSTForm::chkHandEditPortClick() {
    if (FStarted) {
        FSettings.UserPortName = chkHandEditPort->isChecked();
        // Needed although UpdatePortList calls it too: that call returns early on another page,
        // and the two port widgets would keep their old visibility.
        ApplyPortMode();
        UpdatePortList();
    }
    chkShowAllPorts->setEnabled(!FSettings.UserPortName);
    btnUpdate->setVisible(!FSettings.UserPortName);
    UpdateGoButton();
}

void TSTForm::btnUpdateClick() { UpdatePortList(); }

} // namespace tkv
