#include "STForm.h"

#include "Anchors.h"
#include "FWOpenDirectory.h"
#include "logic/Messages.h"
#include "PortChooser.h"
#include "QtEventLoop.h"
#include "logic/FolderBatch.h"
#include "logic/Settings.h"
#include "formats/DeviceImageFix.h"
#include "formats/FileFix.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <system_error>

namespace tkv {

namespace {

namespace fs = std::filesystem;

// Index of the hidden page that stands for "no page active".
constexpr int kNoPage = 3;

// A bevel that draws only its bottom line.
class TBevel final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const int y = height() - 2;
        p.setPen(palette().color(QPalette::Dark));
        p.drawLine(0, y, width(), y);
        p.setPen(palette().color(QPalette::Light));
        p.drawLine(0, y + 1, width(), y + 1);
    }
};

// The control's own enabled flag, whatever its parents say.
bool OwnEnabled(const QWidget* W)
{
    return !W->testAttribute(Qt::WA_ForceDisabled);
}

bool IsExistingFile(const std::string& Name)
{
    if (Name.empty()) return false;
    std::error_code ec;
    const auto st = fs::status(fs::path(reinterpret_cast<const char8_t*>(Name.c_str())), ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool IsExistingFolder(const std::string& Name)
{
    if (Name.empty()) return false;
    std::error_code ec;
    return fs::is_directory(fs::path(reinterpret_cast<const char8_t*>(Name.c_str())), ec);
}

fs::path Utf8Path(const std::string& Name)
{
    return fs::path(reinterpret_cast<const char8_t*>(Name.c_str()));
}

std::string PathToUtf8(const fs::path& Path)
{
    const std::u8string s = Path.u8string();
    return std::string(s.begin(), s.end());
}

std::string ReplaceFirst(std::string Text, const std::string& What, const std::string& With)
{
    const auto pos = Text.find(What);
    if (pos != std::string::npos) Text.replace(pos, What.size(), With);
    return Text;
}

// A Qt progress bar with an empty range animates as "busy"; an idle bar of
// zero steps should just look empty.
void SetProgressRange(QProgressBar* Bar, int Max)
{
    Bar->setRange(0, std::max(1, Max));
}

QCheckBox* NewCheck(QWidget* Parent, const char* Name, const char* Caption)
{
    auto* c = new QCheckBox(QString::fromUtf8(Caption), Parent);
    c->setObjectName(QString::fromLatin1(Name));
    return c;
}

} // namespace

void TSTForm::Guard(const std::function<void()>& Fn)
{
    try {
        Fn();
    } catch (const std::exception& e) {
        FDialogs->ShowFailure(e.what());
    } catch (...) {
        FDialogs->ShowFailure(wmsg::UnknownFailure);
    }
}

TSTForm::TSTForm(TSTSettings& Settings, std::unique_ptr<IWindowDialogs> Dialogs, TDeviceLinkFactory LinkFactory,
                 QWidget* Parent)
    : QWidget(Parent), FSettings(Settings), FDialogs(Dialogs ? std::move(Dialogs) : std::make_unique<TQtDialogs>(this)),
      FFixDialogs(*FDialogs), FLinkFactory(LinkFactory ? std::move(LinkFactory) : TDeviceLinkFactory(CreateDeviceLink))
{
    setObjectName(QStringLiteral("STForm"));
    CreateControls();
    FormCreate();
}

TSTForm::~TSTForm()
{
    FormDestroy();
}

IEventLoop& TSTForm::Loop()
{
    return *FLoop;
}

void TSTForm::CreateControls()
{
    setWindowTitle(QString::fromUtf8(wmsg::FormCaption));
    setMinimumSize(600, 380);
    resize(608, 391);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    {
        // The places are in pixels, so the font is too: a narrow sans face at
        // the size the design was drawn with, whatever the desktop's default.
        QFont f = font();
        f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial"),
                       QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
        f.setPixelSize(11);
        setFont(f);
    }

    FFormAnchors = new TAnchors(this, QSize(DesignedClientWidth, DesignedClientHeight));
    auto place = [this](QWidget* W, int X, int Y, int Wd, int Ht, unsigned A) {
        FFormAnchors->Add(W, QRect(X, Y, Wd, Ht), A);
    };

    txtAbout = new QLabel(QString::fromUtf8(wmsg::About), this);
    txtAbout->setObjectName(QStringLiteral("txtAbout"));
    txtAbout->setFrameStyle(QFrame::Box | QFrame::Plain);
    txtAbout->setAlignment(Qt::AlignCenter);
    txtAbout->setWordWrap(true);
    txtAbout->setAutoFillBackground(true);
    {
        QPalette pal = txtAbout->palette();
        pal.setColor(QPalette::Window, Qt::white);
        pal.setColor(QPalette::WindowText, QColor(89, 89, 89));
        txtAbout->setPalette(pal);
        QFont f = font();
        f.setPixelSize(16);
        txtAbout->setFont(f);
    }
    place(txtAbout, 12, 8, 577, 45, akLeft | akTop | akRight);

    pgcMethods = new QTabWidget(this);
    pgcMethods->setObjectName(QStringLiteral("pgcMethods"));
    place(pgcMethods, 12, 60, 305, 200, akLeft | akTop | akBottom);

    mmoStatus = new QPlainTextEdit(this);
    mmoStatus->setObjectName(QStringLiteral("mmoStatus"));
    mmoStatus->setReadOnly(true);
    mmoStatus->setLineWrapMode(QPlainTextEdit::NoWrap);
    mmoStatus->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoStatus->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoStatus->setFocusPolicy(Qt::ClickFocus);
    {
        QPalette pal = mmoStatus->palette();
        pal.setColor(QPalette::Base, pal.color(QPalette::Button));
        mmoStatus->setPalette(pal);
    }
    place(mmoStatus, 324, 60, 265, 240, akLeft | akTop | akRight | akBottom);

    btnGo = new QPushButton(QString::fromUtf8(wmsg::GoCaption), this);
    btnGo->setObjectName(QStringLiteral("btnGo"));
    place(btnGo, 12, 267, 249, 33, akLeft | akBottom);

    btnStop = new QToolButton(this);
    btnStop->setObjectName(QStringLiteral("btnStop"));
    btnStop->setAutoRaise(true);
    btnStop->setFocusPolicy(Qt::NoFocus);
    btnStop->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
    btnStop->setIconSize(QSize(24, 24));
    btnStop->setToolTip(QString::fromUtf8(wmsg::StopHint));
    btnStop->hide();
    place(btnStop, 280, 267, 36, 33, akLeft | akBottom);

    bvl1 = new TBevel(this);
    bvl1->setObjectName(QStringLiteral("bvl1"));
    place(bvl1, 0, 303, 601, 10, akLeft | akRight | akBottom);

    lblLink = new QLabel(QString::fromUtf8(wmsg::LinkCaption), this);
    lblLink->setObjectName(QStringLiteral("lblLink"));
    {
        QPalette pal = lblLink->palette();
        pal.setColor(QPalette::WindowText, QColor(0, 0, 128));
        lblLink->setPalette(pal);
        QFont f = lblLink->font();
        f.setUnderline(true);
        lblLink->setFont(f);
    }
    lblLink->setCursor(Qt::PointingHandCursor);
    // Labels size themselves to their text.
    place(lblLink, 12, 329, std::max(137, lblLink->sizeHint().width()), 13, akLeft | akBottom);

    lblVersion = new QLabel(this);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    {
        QPalette pal = lblVersion->palette();
        pal.setColor(QPalette::WindowText, pal.color(QPalette::Disabled, QPalette::WindowText));
        lblVersion->setPalette(pal);
    }

    btnClose = new QPushButton(QString::fromUtf8(wmsg::CloseCaption), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    place(btnClose, 492, 323, 99, 25, akRight | akBottom);

    StartUpdateTime = new QTimer(this);
    StartUpdateTime->setObjectName(QStringLiteral("StartUpdateTime"));
    StartUpdateTime->setInterval(100);

    // Pages. Places refer to a page client of 297 x 172 (page control 305 x 200).
    const QSize pageSize(297, 172);
    auto newPage = [this, pageSize](const char* Name, const char* Caption) {
        auto* page = new QWidget;
        page->setObjectName(QString::fromLatin1(Name));
        pgcMethods->addTab(page, QString::fromUtf8(Caption));
        return std::pair(page, new TAnchors(page, pageSize));
    };
    auto fit = [](QWidget* W, int MinHeight) { return std::max(MinHeight, W->sizeHint().height()); };

    TAnchors* a = nullptr;
    std::tie(tsCom, a) = newPage("tsCom", wmsg::PageCom);
    lbPort = new QLabel(QString::fromUtf8(wmsg::PortLabel), tsCom);
    lbPort->setObjectName(QStringLiteral("lbPort"));
    a->Add(lbPort, QRect(QPoint(12, 16), lbPort->sizeHint()), akLeft | akTop);
    cbPort = new QComboBox(tsCom);
    cbPort->setObjectName(QStringLiteral("cbPort"));
    cbPort->setEditable(false);
    cbPort->setMaxVisibleItems(4);
    a->Add(cbPort, QRect(12, 36, 273, fit(cbPort, 21)), akLeft | akTop);
    edtPortName = new QLineEdit(tsCom);
    edtPortName->setObjectName(QStringLiteral("edtPortName"));
    edtPortName->hide();
    a->Add(edtPortName, QRect(12, 36, 273, fit(cbPort, 21)), akLeft | akTop);
    chkShowAllPorts = NewCheck(tsCom, "chkShowAllPorts", wmsg::ShowAllPorts);
    a->Add(chkShowAllPorts, QRect(QPoint(12, 64), chkShowAllPorts->sizeHint()), akLeft | akTop);
    chkHandEditPort = NewCheck(tsCom, "chkHandEditPort", wmsg::HandEditPort);
    a->Add(chkHandEditPort, QRect(QPoint(12, 84), chkHandEditPort->sizeHint()), akLeft | akTop);
    btnUpdate = new QToolButton(tsCom);
    btnUpdate->setObjectName(QStringLiteral("btnUpdate"));
    btnUpdate->setFocusPolicy(Qt::NoFocus);
    btnUpdate->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    btnUpdate->setToolTip(QString::fromUtf8(wmsg::UpdateHint));
    a->Add(btnUpdate, QRect(254, 68, 30, 30), akLeft | akTop);
    chkBackupFlash = NewCheck(tsCom, "chkBackupFlash", wmsg::BackupFlash);
    a->Add(chkBackupFlash, QRect(QPoint(12, 132), chkBackupFlash->sizeHint()), akLeft | akBottom);
    pbMain = new QProgressBar(tsCom);
    pbMain->setObjectName(QStringLiteral("pbMain"));
    pbMain->setTextVisible(false);
    SetProgressRange(pbMain, 0);
    pbMain->setValue(0);
    a->Add(pbMain, QRect(0, 0, 0, 17), alBottom);

    std::tie(tsFile, a) = newPage("tsFile", wmsg::PageFile);
    btnOpen = new QPushButton(QString::fromUtf8(wmsg::OpenFile), tsFile);
    btnOpen->setObjectName(QStringLiteral("btnOpen"));
    a->Add(btnOpen, QRect(12, 12, std::max(245, btnOpen->sizeHint().width()), 25), akLeft | akTop);
    edtFileName = new QLineEdit(tsFile);
    edtFileName->setObjectName(QStringLiteral("edtFileName"));
    a->Add(edtFileName, QRect(12, 48, 277, fit(edtFileName, 21)), akLeft | akTop | akRight);
    chkSaveConfigToNew = NewCheck(tsFile, "chkSaveConfigToNew", wmsg::SaveConfigToNew);
    a->Add(chkSaveConfigToNew, QRect(QPoint(12, 80), chkSaveConfigToNew->sizeHint()), akLeft | akTop);
    chkBackFile = NewCheck(tsFile, "chkBackFile", wmsg::BackFile);
    a->Add(chkBackFile, QRect(QPoint(12, 100), chkBackFile->sizeHint()), akLeft | akTop);

    std::tie(tsDir, a) = newPage("tsDir", wmsg::PageDir);
    btnOpenDir = new QPushButton(QString::fromUtf8(wmsg::OpenDir), tsDir);
    btnOpenDir->setObjectName(QStringLiteral("btnOpenDir"));
    a->Add(btnOpenDir, QRect(12, 12, std::max(149, btnOpenDir->sizeHint().width()), 25), akLeft | akTop);
    edtDir = new QLineEdit(tsDir);
    edtDir->setObjectName(QStringLiteral("edtDir"));
    a->Add(edtDir, QRect(12, 44, 269, fit(edtDir, 21)), akLeft | akTop | akRight);
    chkT0 = NewCheck(tsDir, "chkT0", wmsg::ExtT0);
    chkTKV = NewCheck(tsDir, "chkTKV", wmsg::ExtTKV);
    chkG0 = NewCheck(tsDir, "chkG0", wmsg::ExtG0);
    chkGRW = NewCheck(tsDir, "chkGRW", wmsg::ExtGRW);
    a->Add(chkT0, QRect(QPoint(12, 72), chkT0->sizeHint()), akLeft | akTop);
    a->Add(chkTKV, QRect(QPoint(104, 72), chkTKV->sizeHint()), akLeft | akTop);
    a->Add(chkG0, QRect(QPoint(172, 72), chkG0->sizeHint()), akLeft | akTop);
    a->Add(chkGRW, QRect(QPoint(236, 72), chkGRW->sizeHint()), akLeft | akTop);
    chkScanSubdir = NewCheck(tsDir, "chkScanSubdir", wmsg::ScanSubdir);
    a->Add(chkScanSubdir, QRect(QPoint(12, 96), chkScanSubdir->sizeHint()), akLeft | akTop);
    chkBackupForDir = NewCheck(tsDir, "chkBackupForDir", wmsg::BackupForDir);
    chkBackupForDir->setChecked(true);
    a->Add(chkBackupForDir, QRect(QPoint(12, 116), chkBackupForDir->sizeHint()), akLeft | akTop);
    pbDir = new QProgressBar(tsDir);
    pbDir->setObjectName(QStringLiteral("pbDir"));
    pbDir->setTextVisible(false);
    SetProgressRange(pbDir, 0);
    pbDir->setValue(0);
    a->Add(pbDir, QRect(0, 0, 0, 17), alBottom);

    // A stored page number outside the three pages selects no page; Qt has no
    // such state, so a hidden empty page stands for it.
    auto* none = new QWidget;
    none->setObjectName(QStringLiteral("tsNone"));
    pgcMethods->addTab(none, QString());
    pgcMethods->setTabVisible(kNoPage, false);
    pgcMethods->setTabEnabled(kNoPage, false); // never reached by keys or the wheel
    pgcMethods->setCurrentIndex(0);

    // Tab order: the pages' rows, then the window's own buttons.
    QWidget* chain[] = {pgcMethods,      cbPort,          edtPortName,
                        chkShowAllPorts, chkHandEditPort, chkBackupFlash,
                        btnOpen,         edtFileName,     chkSaveConfigToNew,
                        chkBackFile,     btnOpenDir,      edtDir,
                        chkT0,           chkTKV,          chkG0,
                        chkGRW,          chkScanSubdir,   chkBackupForDir,
                        btnGo,           btnClose};
    for (std::size_t i = 1; i < std::size(chain); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
    btnGo->setFocus();

    // Handlers. Check boxes react to every change of state, also one made in
    // code, so the dependent states follow the settings at creation.
    connect(StartUpdateTime, &QTimer::timeout, this, Guarded(&TSTForm::StartUpdateTimeTimer));
    connect(pgcMethods, &QTabWidget::currentChanged, this, Guarded(&TSTForm::pgcMethodsChange));
    connect(btnGo, &QPushButton::clicked, this, Guarded(&TSTForm::btnGoClick));
    connect(btnStop, &QToolButton::clicked, this, Guarded(&TSTForm::btnStopClick));
    connect(btnClose, &QPushButton::clicked, this, Guarded(&TSTForm::btnCloseClick));
    lblLink->installEventFilter(this);
    connect(btnOpen, &QPushButton::clicked, this, Guarded(&TSTForm::btnOpenClick));
    connect(edtFileName, &QLineEdit::textChanged, this, Guarded(&TSTForm::edtFileNameChange));
    connect(chkSaveConfigToNew, &QCheckBox::toggled, this, Guarded(&TSTForm::chkSaveConfigToNewClick));
    connect(chkBackFile, &QCheckBox::toggled, this, Guarded(&TSTForm::chkBackFileClick));
    connect(btnOpenDir, &QPushButton::clicked, this, Guarded(&TSTForm::btnOpenDirClick));
    connect(edtDir, &QLineEdit::textChanged, this, Guarded(&TSTForm::edtDirChange));
    connect(chkT0, &QCheckBox::toggled, this, Guarded(&TSTForm::chkT0Click));
    connect(chkTKV, &QCheckBox::toggled, this, Guarded(&TSTForm::chkTKVClick));
    connect(chkG0, &QCheckBox::toggled, this, Guarded(&TSTForm::chkG0Click));
    connect(chkGRW, &QCheckBox::toggled, this, Guarded(&TSTForm::chkGRWClick));
    connect(chkScanSubdir, &QCheckBox::toggled, this, Guarded(&TSTForm::chkScanSubdirClick));
    connect(chkBackupForDir, &QCheckBox::toggled, this, Guarded(&TSTForm::chkBackupForDirClick));
    connect(chkBackupFlash, &QCheckBox::toggled, this, Guarded(&TSTForm::chkBackupFlashClick));
    connect(cbPort, &QComboBox::activated, this, Guarded(&TSTForm::cbPortChange));
    connect(chkShowAllPorts, &QCheckBox::toggled, this, Guarded(&TSTForm::chkShowAllPortsClick));
    connect(chkHandEditPort, &QCheckBox::toggled, this, Guarded(&TSTForm::chkHandEditPortClick));
    connect(btnUpdate, &QToolButton::clicked, this, Guarded(&TSTForm::btnUpdateClick));
}

void TSTForm::FormCreate()
{
    FStarted = false;
    FPortList.clear();
    RestorePlacement();

    chkShowAllPorts->setChecked(FSettings.ShowAll);
    chkHandEditPort->setChecked(FSettings.UserPortName);
    chkSaveConfigToNew->setChecked(FSettings.FixInNewFile);
    {
        // Choosing the page in code is not the user switching pages.
        const QSignalBlocker block(pgcMethods);
        const int tab = FSettings.ActiveTab;
        pgcMethods->setCurrentIndex(tab >= 0 && tab < kNoPage ? tab : kNoPage);
    }
    chkBackFile->setChecked(FSettings.BackupFile);
    chkBackupFlash->setChecked(FSettings.BackupDevice);
    chkBackupForDir->setChecked(FSettings.BackupDir);
    chkScanSubdir->setChecked(FSettings.Subdir);
    chkT0->setChecked(FSettings.t0);
    chkTKV->setChecked(FSettings.TKV);
    chkG0->setChecked(FSettings.g0);
    chkGRW->setChecked(FSettings.GRW);

    FLoop = std::make_unique<TQtEventLoop>([this](const std::function<void()>& Fn) { Guard(Fn); });
    FPD = FLinkFactory(*FLoop, *this, FSettings.Timeout);
    FWorkflow = std::make_unique<TDeviceWorkflow>(*FPD, *this);
    FPD->OnConnect = [this] { Guard([this] { PDConnected(); }); };
    FPD->OnDisconnect = [this] { Guard([this] { PDDisconnected(); }); };
    FPD->OnProgress = [this](int Max, int Position) { Guard([&] { PDProgress(Max, Position); }); };
    FPD->OnConfigRead = [this] { Guard([this] { PDConfigRead(); }); };
    FPD->OnConfigWritten = [this] { Guard([this] { PDConfigWritten(); }); };

    // dlgOpen's filter is wmsg::OpenFilter, handed to the dialog at each use.
    lblVersion->setText(QString::fromUtf8(wmsg::VersionPrefix) + ToQString(ProgramVersion()));
    // Labels size themselves to their text.
    FFormAnchors->Add(lblVersion, QRect(QPoint(200, 329), lblVersion->sizeHint()), akLeft | akBottom);
    FFormAnchors->Apply();
}

void TSTForm::FormDestroy()
{
    StartUpdateTime->stop();
    FSettings.Left = pos().x();
    FSettings.Top = pos().y();
    FSettings.Width = width();
    FSettings.Height = height();
    FSettings.Maximized = isMaximized();
    // Ends a running exchange; its disconnect event still finds the controls.
    FPD.reset();
    FLoop.reset();
    FPortList.clear();
}

void TSTForm::RestorePlacement()
{
    if (FSettings.Maximized) {
        setWindowState(windowState() | Qt::WindowMaximized);
        return;
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect work = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    const int workW = work.width(), workH = work.height();
    const int w = std::min(workW, int(FSettings.Width));
    const int h = std::min(workH, int(FSettings.Height));
    int l = FSettings.Left, t = FSettings.Top;
    if (l + w > workW) l = std::max(0, workW - w);
    if (t + h > workH) t = std::max(0, workH - h);
    // Screen coordinates of the frame; the work area's own offset is not added.
    move(l, t);
    resize(w, h); // the minimum size applies on top
}

TFixUi TSTForm::FixUi()
{
    return TFixUi{*this, &FFixDialogs, &FFixDialogs};
}

// ---------------------------------------------------------------------------
// Status log

void TSTForm::Append(const std::string& Text)
{
    mmoStatus->appendPlainText(ToQString(ToDisplayText(Text)));
}

void TSTForm::AddStatus(const std::string& Text)
{
    // The line and its blank line in one append: half the layout work.
    mmoStatus->appendPlainText(ToQString(ToDisplayText(Text)) + QLatin1Char('\n'));
}

void TSTForm::ShowError(const std::string& Text)
{
    FDialogs->ShowError(Text);
}

std::vector<std::string> TSTForm::StatusLines() const
{
    std::vector<std::string> lines;
    if (mmoStatus->document()->isEmpty()) return lines;
    for (QTextBlock b = mmoStatus->document()->begin(); b.isValid(); b = b.next())
        lines.push_back(b.text().toStdString());
    return lines;
}

// ---------------------------------------------------------------------------
// Window

void TSTForm::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    if (!Event->spontaneous()) StartUpdateTime->start();
}

bool TSTForm::eventFilter(QObject* Watched, QEvent* Event)
{
    if (Watched == lblLink && Event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(Event)->button() == Qt::LeftButton)
        Guard([this] { lblLinkClick(); });
    return QWidget::eventFilter(Watched, Event);
}

void TSTForm::closeEvent(QCloseEvent* Event)
{
    FStopRequested = true;
    Event->accept();
}

void TSTForm::StartUpdateTimeTimer()
{
    FStarted = true;
    StartUpdateTime->stop();
    pgcMethodsChange();
}

int TSTForm::ActivePageIndex() const
{
    const int i = pgcMethods->currentIndex();
    return i >= 0 && i < kNoPage ? i : -1;
}

void TSTForm::pgcMethodsChange()
{
    if (ActivePageIndex() == 0 && FStarted) UpdatePortList();
    UpdateGoButton();
    FSettings.ActiveTab = ActivePageIndex();
}

void TSTForm::UpdateGoButton()
{
    switch (ActivePageIndex()) {
    case 0:
        btnGo->setEnabled(OwnEnabled(cbPort) && (FSettings.UserPortName || cbPort->currentIndex() >= 0));
        break;
    case 1:
        btnGo->setEnabled(IsExistingFile(edtFileName->text().toStdString()));
        break;
    case 2:
        btnGo->setEnabled(IsExistingFolder(edtDir->text().toStdString()) &&
                          (FSettings.t0 || FSettings.TKV || FSettings.g0 || FSettings.GRW));
        break;
    default:
        break;
    }
}

void TSTForm::SetControlsEnabled(bool Value)
{
    lbPort->setEnabled(Value);
    cbPort->setEnabled(Value);
    edtPortName->setEnabled(Value);
    btnUpdate->setVisible(Value && !FSettings.UserPortName);
    chkShowAllPorts->setEnabled(Value && !FSettings.UserPortName);
    chkHandEditPort->setEnabled(Value);
    chkBackupFlash->setEnabled(Value);
    pgcMethods->setEnabled(Value);
    btnStop->setVisible(!Value);
    UpdateGoButton();
}

void TSTForm::btnGoClick()
{
    mmoStatus->clear();
    switch (ActivePageIndex()) {
    case 1: {
        const std::string name = edtFileName->text().toStdString();
        if (!IsExistingFile(name)) {
            ShowError(ReplaceFirst(wmsg::FileNotFound, "%s", name));
            return;
        }
        const fs::path file = Utf8Path(name);
        FSettings.LastDir = file.has_parent_path() ? PathToUtf8(file.parent_path() / "") : std::string();
        FixFile(FixUi(), file, FSettings.BackupFile && !FSettings.FixInNewFile, FSettings.FixInNewFile, true);
        break;
    }
    case 0:
        FStopRequested = false;
        if (FPD->Connect(FSettings.Port)) SetControlsEnabled(false);
        break;
    case 2:
        FSettings.LastDir = edtDir->text().toStdString();
        FixFolder();
        break;
    default:
        break;
    }
}

void TSTForm::btnStopClick()
{
    FStopRequested = true;
    if (FPD->Connected() || FPD->IsWaitingForDevice()) FPD->Disconnect();
}

void TSTForm::btnCloseClick()
{
    close();
}

void TSTForm::lblLinkClick()
{
    FDialogs->OpenUrl(wmsg::LinkAddress);
}

// ---------------------------------------------------------------------------
// File page

void TSTForm::btnOpenClick()
{
    if (auto file = FDialogs->AskOpenFile(FSettings.LastDir, wmsg::OpenFilter)) edtFileName->setText(ToQString(*file));
}

void TSTForm::edtFileNameChange()
{
    UpdateGoButton();
}

void TSTForm::chkSaveConfigToNewClick()
{
    FSettings.FixInNewFile = chkSaveConfigToNew->isChecked();
    chkBackFile->setEnabled(!chkSaveConfigToNew->isChecked());
}

void TSTForm::chkBackFileClick()
{
    FSettings.BackupFile = chkBackFile->isChecked();
}

// ---------------------------------------------------------------------------
// Folder page

void TSTForm::btnOpenDirClick()
{
    TFWOpenDirectory chooser(FDialogs.get());
    chooser.StartDir = FSettings.LastDir;
    if (chooser.Execute()) edtDir->setText(ToQString(chooser.Directory));
}

void TSTForm::edtDirChange()
{
    UpdateGoButton();
}

void TSTForm::chkT0Click()
{
    FSettings.t0 = chkT0->isChecked();
    UpdateGoButton();
}

void TSTForm::chkTKVClick()
{
    FSettings.TKV = chkTKV->isChecked();
    UpdateGoButton();
}

void TSTForm::chkG0Click()
{
    FSettings.g0 = chkG0->isChecked();
    UpdateGoButton();
}

void TSTForm::chkGRWClick()
{
    FSettings.GRW = chkGRW->isChecked();
    UpdateGoButton();
}

void TSTForm::chkScanSubdirClick()
{
    FSettings.Subdir = chkScanSubdir->isChecked();
}

void TSTForm::chkBackupForDirClick()
{
    FSettings.BackupDir = chkBackupForDir->isChecked();
}

void TSTForm::FixFolder()
{
    FStopRequested = false;
    TBatchHooks hooks;
    hooks.Started = [this](std::size_t Found) {
        SetProgressRange(pbDir, int(Found) - 1);
        pbDir->setValue(0);
        btnGo->setEnabled(false);
        btnOpenDir->setEnabled(false);
        pgcMethods->setEnabled(false);
        btnStop->show();
    };
    hooks.StopRequested = [this] { return FStopRequested; };
    hooks.AfterFile = [this](std::size_t Index) {
        pbDir->setValue(int(Index));
        // Lets Stop and the window's close be seen before the next file.
        QCoreApplication::processEvents();
    };
    hooks.Finished = [this] {
        btnStop->hide();
        pgcMethods->setEnabled(true);
        btnGo->setEnabled(true);
        btnOpenDir->setEnabled(true);
        pbDir->setValue(0);
    };
    tkv::FixFolder(FixUi(), ToPath(edtDir->text()), BatchKindsOf(FSettings), FSettings.Subdir, FSettings.BackupDir,
                   hooks);
}

// ---------------------------------------------------------------------------
// Cable page

void TSTForm::chkBackupFlashClick()
{
    FSettings.BackupDevice = chkBackupFlash->isChecked();
}

void TSTForm::PDConnected()
{
    FWorkflow->LinkConnected();
    FStopRequested = false;
}

void TSTForm::PDProgress(int Max, int Position)
{
    SetProgressRange(pbMain, Max);
    pbMain->setValue(Position);
}

void TSTForm::PDConfigRead()
{
    FWorkflow->ConfigRead(FixUi(), FSettings.BackupDevice);
}

void TSTForm::PDConfigWritten()
{
    FWorkflow->ConfigWritten();
}

void TSTForm::PDDisconnected()
{
    SetControlsEnabled(true);
    FWorkflow->LinkDisconnected();
    pbMain->setValue(0);
}

} // namespace tkv
