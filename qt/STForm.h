#pragma once
// The program's one window on Qt: the controls of the table (logic/Controls.h)
// as widgets, placed by their anchors, and the page view (logic/PageView.h)
// over them. Everything the pages decide is the page logic's
// (logic/PageLogic.h); this class only forwards the widgets' events to it.
#include "QtEventLoop.h"
#include "WindowDialogs.h"
#include "link/DeviceLink.h"
#include "logic/PageLogic.h"
#include "logic/PageView.h"

#include <QMargins>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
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
class QToolButton;

namespace tkv {

class TAnchors;
class TSTSettings;

class TSTForm : public QWidget, private IPageView {
    Q_OBJECT

public:
    // Dialogs: null uses the real Qt dialogs. LinkFactory: empty uses the real
    // engine. Ports: how the cable page lists and tries ports (empty: the real).
    explicit TSTForm(TSTSettings& Settings, std::unique_ptr<IWindowDialogs> Dialogs = nullptr,
                     TDeviceLinkFactory LinkFactory = {}, TPortAccess Ports = {}, QWidget* Parent = nullptr);
    ~TSTForm() override;

    TPageLogic& Logic() { return *FLogic; }
    IEventLoop& Loop() { return *FLoop; }
    QWidget* Widget(TControlId Id) const { return FWidgets[std::size_t(Id)]; }

    // The status log as the user reads it, one entry a line.
    std::vector<std::string> StatusLines() const;

    // Shorthands for the page logic's.
    void AddStatus(const std::string& Text) { FLogic->AddStatus(Text); }
    void Append(const std::string& Text) { FLogic->Append(Text); }
    void ShowError(const std::string& Text) { FLogic->ShowError(Text); }
    int ActivePageIndex() { return FLogic->ActivePageIndex(); }
    bool StopRequested() const { return FLogic->StopRequested(); }
    bool Started() const { return FLogic->Started(); }

    // Controls, named as in the table.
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
    QLabel* lblRecord = nullptr;
    QPushButton* btnClose = nullptr;

    QLabel* lbPort = nullptr;
    QComboBox* cbPort = nullptr;
    QLineEdit* edtPortName = nullptr;
    QCheckBox* chkShowAllPorts = nullptr;
    QCheckBox* chkHandEditPort = nullptr;
    QToolButton* btnUpdate = nullptr;
    QCheckBox* chkBackupFlash = nullptr;
    QProgressBar* pbMain = nullptr;
    QCheckBox* chkCheckCom = nullptr;

    QPushButton* btnOpen = nullptr;
    QLineEdit* edtFileName = nullptr;
    QCheckBox* chkSaveConfigToNew = nullptr;
    QCheckBox* chkBackFile = nullptr;
    QCheckBox* chkCheckFile = nullptr;

    QPushButton* btnOpenDir = nullptr;
    QLineEdit* edtDir = nullptr;
    QCheckBox* chkT0 = nullptr;
    QCheckBox* chkTKV = nullptr;
    QCheckBox* chkG0 = nullptr;
    QCheckBox* chkGRW = nullptr;
    QCheckBox* chkScanSubdir = nullptr;
    QCheckBox* chkBackupForDir = nullptr;
    QProgressBar* pbDir = nullptr;
    QCheckBox* chkCheckDir = nullptr;

protected:
    void showEvent(QShowEvent* Event) override;   // FormShow
    void closeEvent(QCloseEvent* Event) override; // FormClose
    bool eventFilter(QObject* Watched, QEvent* Event) override;
    void dragEnterEvent(QDragEnterEvent* Event) override;
    void dropEvent(QDropEvent* Event) override;
    void keyPressEvent(QKeyEvent* Event) override;
    void moveEvent(QMoveEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void CreateControls();
    QWidget* CreateControl(const TControlInfo& Info, QWidget* Parent);
    void ChooseFont();
    void PlaceControls();
    void WireControls();
    void NameControls();
    void SetTabOrder();
    void Place(const TControlInfo& Info);

    // IPageView
    std::string Text(TControlId Id) override;
    void SetText(TControlId Id, const std::string& Text) override;
    bool Checked(TControlId Id) override;
    void SetChecked(TControlId Id, bool Value) override;
    bool Enabled(TControlId Id) override;
    void SetEnabled(TControlId Id, bool Value) override;
    bool Visible(TControlId Id) override;
    void SetVisible(TControlId Id, bool Value) override;
    int Selected(TControlId Id) override;
    void Select(TControlId Id, int Index) override;
    void SetRows(TControlId Id, const std::vector<std::string>& Rows) override;
    void FitDropDownWidth(TControlId Id, const std::string& LongestRow) override;
    void SetProgress(TControlId Id, int Max, int Position) override;
    void ClearLog() override;
    void AppendLog(const std::string& Text) override;
    void RemoveLastLog() override;
    TControlId Focused() override;
    void SetFocus(TControlId Id) override;
    void ProcessPendingMessages() override;
    void SetBusyCursor(bool Busy) override;
    TPlacement Placement() override;
    void SetPlacement(const TPlacement& Placement) override;
    void CloseWindow() override;

    std::array<QWidget*, kControlCount> FWidgets{};
    // One per container: the window and each page.
    std::array<TAnchors*, kControlCount + 1> FAnchors{};
    // Each control's place grown for its caption, in designed coordinates.
    std::array<TRect, kControlCount> FFitted{};
    // The least size: the minimum, or more where the captions would otherwise
    // put one control over another.
    void KeepControlsApart();
    std::unique_ptr<IWindowDialogs> FDialogs;
    std::unique_ptr<TQtEventLoop> FLoop;
    std::unique_ptr<TPageLogic> FLogic;
    bool FBusyCursor = false;

    // The restored frame, until the window manager's frame is known.
    void ApplyWantedFrame();
    void FollowFrameMargins();
    QMargins FrameMargins() const;
    std::optional<TRect> FWantedFrame;
    QMargins FAppliedMargins;
    // The frame's margins while the window was last neither maximized nor
    // minimized: its normal frame is its normal geometry grown by them.
    QMargins FNormalMargins;
    // Where the log stood before the last append.
    int FLogLengthBefore = 0;
    bool FLogEmptyBefore = true;
    bool FShownOnce = false;
};

} // namespace tkv
