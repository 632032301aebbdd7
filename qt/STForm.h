#pragma once
// The program's one window: three pages (cable, file, folder), the Go and Stop
// buttons and the status log.
#include "link/DeviceLink.h"
#include "logic/DeviceWorkflow.h"
#include "WindowDialogs.h"
#include "base/UiSinks.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTimer;
class QToolButton;

namespace tkv {

class TAnchors;
class TQtEventLoop;
class TSTSettings;
class TFormPortChooser;
class TPortChooser;

class TSTForm : public QWidget, public IStatusLog {
    Q_OBJECT

public:
    // Dialogs: null uses the real Qt dialogs. LinkFactory: null uses the real engine.
    explicit TSTForm(TSTSettings& Settings, std::unique_ptr<IWindowDialogs> Dialogs = nullptr,
                     TDeviceLinkFactory LinkFactory = {}, QWidget* Parent = nullptr);
    ~TSTForm() override;

    // Status log.
    void AddStatus(const std::string& Text) override;
    void Append(const std::string& Text) override;
    void ShowError(const std::string& Text);
    std::vector<std::string> StatusLines() const;

    void SetControlsEnabled(bool Value);
    void UpdateGoButton();
    // 0 cable, 1 file, 2 folder, -1 none.
    int ActivePageIndex() const;
    bool StopRequested() const { return FStopRequested; }
    bool Started() const { return FStarted; }
    IDeviceLink& Link() { return *FPD; }
    IEventLoop& Loop();

    // Designed client size that the places of the controls refer to.
    static constexpr int DesignedClientWidth = 600;
    static constexpr int DesignedClientHeight = 364;

    // Controls, named as in the design.
    QLabel* txtAbout = nullptr;
    QTabWidget* pgcMethods = nullptr;
    QWidget* tsCom = nullptr;
    QWidget* tsFile = nullptr;
    QWidget* tsDir = nullptr;
    QPlainTextEdit* mmoStatus = nullptr;
    QPushButton* btnGo = nullptr;
    QToolButton* btnStop = nullptr;
    QWidget* bvl1 = nullptr;
    QLabel* lblLink = nullptr;
    QLabel* lblVersion = nullptr;
    QPushButton* btnClose = nullptr;
    QTimer* StartUpdateTime = nullptr;

    QLabel* lbPort = nullptr;
    QComboBox* cbPort = nullptr;
    QLineEdit* edtPortName = nullptr;
    QCheckBox* chkShowAllPorts = nullptr;
    QCheckBox* chkHandEditPort = nullptr;
    QToolButton* btnUpdate = nullptr;
    QCheckBox* chkBackupFlash = nullptr;
    QProgressBar* pbMain = nullptr;

    QPushButton* btnOpen = nullptr;
    QLineEdit* edtFileName = nullptr;
    QCheckBox* chkSaveConfigToNew = nullptr;
    QCheckBox* chkBackFile = nullptr;

    QPushButton* btnOpenDir = nullptr;
    QLineEdit* edtDir = nullptr;
    QCheckBox* chkT0 = nullptr;
    QCheckBox* chkTKV = nullptr;
    QCheckBox* chkG0 = nullptr;
    QCheckBox* chkGRW = nullptr;
    QCheckBox* chkScanSubdir = nullptr;
    QCheckBox* chkBackupForDir = nullptr;
    QProgressBar* pbDir = nullptr;

    // The port names behind the rows of cbPort.
    std::vector<std::string> FPortList;

    // Port chooser (cable page).
    void UpdatePortList();
    void ApplyPortMode();

protected:
    void showEvent(QShowEvent* Event) override;   // FormShow
    void closeEvent(QCloseEvent* Event) override; // FormClose
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    // Runs a handler; a failure that nothing caught is shown in the standard
    // error box and the window goes on.
    void Guard(const std::function<void()>& Fn);
    // A slot that runs Handler through Guard (signal arguments are dropped).
    auto Guarded(void (TSTForm::*Handler)())
    {
        return [this, Handler] { Guard([this, Handler] { (this->*Handler)(); }); };
    }

    void CreateControls();
    void FormCreate();
    void FormDestroy();
    void RestorePlacement();
    TFixUi FixUi();

    void StartUpdateTimeTimer();
    void pgcMethodsChange();
    void btnGoClick();
    void btnStopClick();
    void btnCloseClick();
    void btnOpenClick();
    void edtFileNameChange();
    void chkSaveConfigToNewClick();
    void chkBackFileClick();
    void btnOpenDirClick();
    void edtDirChange();
    void chkT0Click();
    void chkTKVClick();
    void chkG0Click();
    void chkGRWClick();
    void chkScanSubdirClick();
    void chkBackupForDirClick();
    void chkBackupFlashClick();
    void lblLinkClick();
    void FixFolder();

    void cbPortChange();
    void chkShowAllPortsClick();
    void chkHandEditPortClick();
    void btnUpdateClick();

    void PDConnected();
    void PDDisconnected();
    void PDProgress(int Max, int Position);
    void PDConfigRead();
    void PDConfigWritten();

    TSTSettings& FSettings;
    std::unique_ptr<IWindowDialogs> FDialogs;
    TSaveDialogAdapter FFixDialogs;
    TDeviceLinkFactory FLinkFactory;
    std::unique_ptr<TQtEventLoop> FLoop;
    std::unique_ptr<IDeviceLink> FPD;
    std::unique_ptr<TDeviceWorkflow> FWorkflow;
    TAnchors* FFormAnchors = nullptr;
    bool FStarted = false;
    bool FStopRequested = false;

    // Port chooser logic and its view (app/PortChooser.cpp), made at first use.
    friend class TFormPortChooser;
    TPortChooser& PortChooser();
    std::unique_ptr<TFormPortChooser> FPortChooser;
};

} // namespace tkv
