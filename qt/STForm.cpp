#include "STForm.h"

#include "Anchors.h"
#include "logic/FramePlace.h"
#include "logic/Messages.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QProxyStyle>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <QUrl>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <functional>

namespace tkv {

namespace {

// Index of the hidden page that stands for "no page active".
constexpr int kNoPage = 3;
// FAnchors' slot of the window itself.
constexpr std::size_t kWindowSlot = kControlCount;

// Faces of the window's font, the first available that fits the captions.
// The places are in pixels, so the font's size is too, whatever the desktop's.
const char* const kFaces[] = {"Liberation Sans", "Arimo", "Arial", "DejaVu Sans Condensed", "DejaVu Sans"};
// The smallest height a caption may be shrunk to.
constexpr int kSmallestFontHeight = 8;
// Room kept between a caption and its parent's right edge.
constexpr int kCaptionMargin = 4;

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

QColor ToQColor(TRgb C)
{
    return QColor(C.R, C.G, C.B);
}

// A label that works as a link: a click, or Enter or Space while it has the
// focus, and a focus frame like any other stop of the tab order.
class TLinkLabel final : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> OnClick;

protected:
    void keyPressEvent(QKeyEvent* Event) override
    {
        const int key = Event->key();
        if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) && OnClick) {
            OnClick();
            return;
        }
        QLabel::keyPressEvent(Event);
    }
    void mouseReleaseEvent(QMouseEvent* Event) override
    {
        if (Event->button() == Qt::LeftButton && rect().contains(Event->position().toPoint()) && OnClick) OnClick();
        QLabel::mouseReleaseEvent(Event);
    }
    void paintEvent(QPaintEvent* Event) override
    {
        QLabel::paintEvent(Event);
        if (!hasFocus()) return;
        QStylePainter p(this);
        QStyleOptionFocusRect o;
        o.initFrom(this);
        p.drawPrimitive(QStyle::PE_FrameFocusRect, o);
    }
};

// The focus frame in a line that can be seen: two pixels in the selection
// colour instead of the style's faint one.
class TFocusStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement Element, const QStyleOption* Option, QPainter* Painter,
                       const QWidget* Widget) const override
    {
        if (Element != PE_FrameFocusRect) {
            QProxyStyle::drawPrimitive(Element, Option, Painter, Widget);
            return;
        }
        Painter->save();
        QPen pen(Option->palette.color(QPalette::Highlight).darker(120), 2);
        pen.setJoinStyle(Qt::MiterJoin);
        Painter->setPen(pen);
        Painter->setBrush(Qt::NoBrush);
        Painter->drawRect(QRectF(Option->rect).adjusted(1, 1, -1, -1));
        Painter->restore();
    }
};

void UseVisibleFocusFrame()
{
    if (dynamic_cast<TFocusStyle*>(QApplication::style())) return;
    QApplication::setStyle(new TFocusStyle(QApplication::style()->name()));
}

// Local files among dropped URLs.
std::vector<std::string> LocalPaths(const QMimeData* Data)
{
    std::vector<std::string> paths;
    if (!Data || !Data->hasUrls()) return paths;
    for (const QUrl& url : Data->urls())
        if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
    return paths;
}

} // namespace

TSTForm::TSTForm(TSTSettings& Settings, std::unique_ptr<IWindowDialogs> Dialogs, TDeviceLinkFactory LinkFactory,
                 TPortAccess Ports, QWidget* Parent)
    : QWidget(Parent), FDialogs(Dialogs ? std::move(Dialogs) : std::make_unique<TQtDialogs>(this))
{
    setObjectName(QStringLiteral("STForm"));
    UseVisibleFocusFrame();
    CreateControls();
    // Posted calls and timers run through the logic's failure guard.
    FLoop = std::make_unique<TQtEventLoop>([this](const std::function<void()>& Fn) {
        if (FLogic)
            FLogic->Guard(Fn);
        else
            Fn();
    });
    FLogic = std::make_unique<TPageLogic>(Settings, static_cast<IPageView&>(*this), *FDialogs, *FLoop,
                                          std::move(LinkFactory), std::move(Ports));
    WireControls();
    FLogic->FormCreate();
}

TSTForm::~TSTForm()
{
    // The controls still exist while a running exchange ends.
    FLogic->FormDestroy();
    FLogic.reset();
    FLoop.reset();
    SetBusyCursor(false);
}

// ---------------------------------------------------------------------------
// Controls from the table

QWidget* TSTForm::CreateControl(const TControlInfo& Info, QWidget* Parent)
{
    const QString caption = QString::fromUtf8(Info.Caption);
    QWidget* w = nullptr;
    switch (Info.Kind) {
    case TControlKind::Button:
        w = new QPushButton(caption, Parent);
        break;
    case TControlKind::FlatButton: {
        auto* b = new QToolButton(Parent);
        b->setAutoRaise(true);
        // Reached with Tab when it has a place in the tab order; a click leaves the focus where it is.
        b->setFocusPolicy(Info.TabOrder >= 0 ? Qt::TabFocus : Qt::NoFocus);
        if (Info.Picture == TPicture::Stop) {
            b->setIcon(style()->standardIcon(QStyle::SP_BrowserStop));
            b->setIconSize(QSize(24, 24));
        } else if (Info.Picture == TPicture::Refresh) {
            b->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
        }
        w = b;
        break;
    }
    case TControlKind::CheckBox: {
        auto* c = new QCheckBox(caption, Parent);
        c->setChecked(Info.Checked);
        w = c;
        break;
    }
    case TControlKind::Edit: {
        auto* e = new QLineEdit(Parent);
        // A file dropped on it goes to the window, which opens it on its page.
        e->setAcceptDrops(false);
        w = e;
        break;
    }
    case TControlKind::DropDown: {
        auto* c = new QComboBox(Parent);
        c->setEditable(false);
        if (Info.VisibleRows > 0) c->setMaxVisibleItems(Info.VisibleRows);
        w = c;
        break;
    }
    case TControlKind::Label:
        w = new QLabel(caption, Parent);
        break;
    case TControlKind::LinkLabel: {
        auto* l = new TLinkLabel(caption, Parent);
        l->setFocusPolicy(Info.TabOrder >= 0 ? Qt::StrongFocus : Qt::ClickFocus);
        w = l;
        break;
    }
    case TControlKind::StaticText: {
        auto* l = new QLabel(caption, Parent);
        l->setAlignment(Qt::AlignCenter);
        l->setWordWrap(true);
        w = l;
        break;
    }
    case TControlKind::Bevel:
        w = new TBevel(Parent);
        break;
    case TControlKind::ProgressBar: {
        auto* b = new QProgressBar(Parent);
        b->setTextVisible(false);
        // An empty range animates as "busy"; an idle bar should look empty.
        b->setRange(0, 1);
        b->setValue(0);
        w = b;
        break;
    }
    case TControlKind::Memo: {
        auto* m = new QPlainTextEdit(Parent);
        m->setReadOnly(Info.Look & lfReadOnly);
        // Read, selected and copied from the keyboard too; Tab moves on.
        m->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m->setTabChangesFocus(true);
        m->setAcceptDrops(false);
        if (Info.Look & lfWrapLines) {
            m->setLineWrapMode(QPlainTextEdit::WidgetWidth);
            m->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        }
        w = m;
        break;
    }
    case TControlKind::PageControl:
        w = new QTabWidget(Parent);
        break;
    case TControlKind::Page:
        w = new QWidget;
        static_cast<QTabWidget*>(Parent)->addTab(w, caption);
        break;
    }
    w->setObjectName(QString::fromLatin1(Info.Name));
    if (*Info.Hint) w->setToolTip(QString::fromUtf8(Info.Hint));
    if (Info.TabOrder < 0 && Info.Kind == TControlKind::Memo) w->setFocusPolicy(Qt::ClickFocus);

    // Look. A child takes the window's background role (the button face) and
    // a text colour that contrasts with it unless told otherwise, so labels
    // name the roles their colours are in.
    if (qobject_cast<QLabel*>(w)) {
        w->setBackgroundRole(QPalette::Window);
        w->setForegroundRole(QPalette::WindowText);
    }
    QPalette pal = w->palette();
    if (Info.Look & lfWhiteBack) {
        w->setAutoFillBackground(true);
        pal.setColor(QPalette::Window, Qt::white);
    }
    if (Info.Look & lfTextRgb) pal.setColor(QPalette::WindowText, ToQColor(Info.TextColor));
    if (Info.Look & lfGreyText) pal.setColor(QPalette::WindowText, pal.color(QPalette::Disabled, QPalette::WindowText));
    if (Info.Look & lfButtonFaceBack) pal.setColor(QPalette::Base, pal.color(QPalette::Button));
    w->setPalette(pal);
    if (auto* l = qobject_cast<QLabel*>(w); l && (Info.Look & lfBorder)) l->setFrameStyle(QFrame::Box | QFrame::Plain);
    if (Info.Look & lfHandCursor) w->setCursor(Qt::PointingHandCursor);
    if (Info.Look & lfUnderline) {
        QFont f = w->font();
        f.setUnderline(true);
        w->setFont(f);
    }
    if (Info.FontHeight > 0) {
        QFont f = w->font();
        f.setPixelSize(Info.FontHeight);
        w->setFont(f);
    }
    if (!Info.Visible) w->hide();
    if (!Info.Enabled) w->setEnabled(false);
    return w;
}

void TSTForm::CreateControls()
{
    setWindowTitle(QString::fromUtf8(wmsg::FormCaption));
    setMinimumSize(MinimumWindowSize.Width, MinimumWindowSize.Height);
    resize(DesignedWindowSize.Width, DesignedWindowSize.Height);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    for (const TControlInfo& c : Controls()) {
        QWidget* parent = c.Parent == TControlId::None ? this : Widget(c.Parent);
        FWidgets[std::size_t(c.Id)] = CreateControl(c, parent);
    }
    NameControls();

    // A stored page number outside the three pages selects no page; Qt has no
    // such state, so a hidden empty page stands for it.
    auto* none = new QWidget;
    none->setObjectName(QStringLiteral("tsNone"));
    pgcMethods->addTab(none, QString());
    pgcMethods->setTabVisible(kNoPage, false);
    pgcMethods->setTabEnabled(kNoPage, false); // never reached by keys or the wheel
    pgcMethods->setCurrentIndex(0);

    ChooseFont();
    for (const TControlInfo& c : Controls()) Place(c);
    SetTabOrder();
}

void TSTForm::NameControls()
{
    auto get = [this](auto*& Field, TControlId Id) {
        Field = static_cast<std::remove_reference_t<decltype(Field)>>(Widget(Id));
    };
    get(txtAbout, TControlId::txtAbout);
    get(pgcMethods, TControlId::pgcMethods);
    get(tsCom, TControlId::tsCom);
    get(tsFile, TControlId::tsFile);
    get(tsDir, TControlId::tsDir);
    get(mmoStatus, TControlId::mmoStatus);
    get(btnGo, TControlId::btnGo);
    get(btnStop, TControlId::btnStop);
    get(bvl1, TControlId::bvl1);
    get(lblLink, TControlId::lblLink);
    get(lblVersion, TControlId::lblVersion);
    get(lblRecord, TControlId::lblRecord);
    get(btnClose, TControlId::btnClose);
    get(lbPort, TControlId::lbPort);
    get(cbPort, TControlId::cbPort);
    get(edtPortName, TControlId::edtPortName);
    get(chkShowAllPorts, TControlId::chkShowAllPorts);
    get(chkHandEditPort, TControlId::chkHandEditPort);
    get(btnUpdate, TControlId::btnUpdate);
    get(chkBackupFlash, TControlId::chkBackupFlash);
    get(pbMain, TControlId::pbMain);
    get(chkCheckCom, TControlId::chkCheckCom);
    get(btnOpen, TControlId::btnOpen);
    get(edtFileName, TControlId::edtFileName);
    get(chkSaveConfigToNew, TControlId::chkSaveConfigToNew);
    get(chkBackFile, TControlId::chkBackFile);
    get(chkCheckFile, TControlId::chkCheckFile);
    get(btnOpenDir, TControlId::btnOpenDir);
    get(edtDir, TControlId::edtDir);
    get(chkT0, TControlId::chkT0);
    get(chkTKV, TControlId::chkTKV);
    get(chkG0, TControlId::chkG0);
    get(chkGRW, TControlId::chkGRW);
    get(chkScanSubdir, TControlId::chkScanSubdir);
    get(chkBackupForDir, TControlId::chkBackupForDir);
    get(pbDir, TControlId::pbDir);
    get(chkCheckDir, TControlId::chkCheckDir);
}

void TSTForm::ChooseFont()
{
    // The first face, at the largest height, whose captions all fit their
    // designed widths: a wide face (DejaVu Sans) gets a smaller height than a
    // narrow one (Liberation Sans) instead of clipped captions.
    QStringList faces;
    const QStringList installed = QFontDatabase::families();
    for (const char* face : kFaces)
        if (installed.contains(QString::fromLatin1(face))) faces << QString::fromLatin1(face);
    if (faces.isEmpty()) faces << font().family();

    auto fontOf = [this](const QString& Face, int Height) {
        QFont f = font();
        f.setFamilies({Face});
        f.setPixelSize(Height);
        return f;
    };
    QString bestFace = faces.front();
    int bestHeight = 0;
    for (const QString& face : faces) {
        const int height = FitFontHeight(
            [&](const TControlInfo& Info, int Height) {
                setFont(fontOf(face, Height));
                return Widget(Info.Id)->sizeHint().width();
            },
            DesignedFontHeight, kSmallestFontHeight);
        if (height > bestHeight) {
            bestHeight = height;
            bestFace = face;
        }
        if (bestHeight == DesignedFontHeight) break;
    }
    QFont f = fontOf(bestFace, bestHeight);
    // Keep the rest of the preference list behind it for missing glyphs.
    QStringList families{bestFace};
    for (const char* face : kFaces)
        if (!families.contains(QString::fromLatin1(face))) families << QString::fromLatin1(face);
    f.setFamilies(families);
    setFont(f);
}

void TSTForm::Place(const TControlInfo& Info)
{
    FFitted[std::size_t(Info.Id)] = Info.Place;
    if (Info.Kind == TControlKind::Page) return; // the page control places its pages
    QWidget* w = Widget(Info.Id);
    const std::size_t slot = Info.Parent == TControlId::None ? kWindowSlot : std::size_t(Info.Parent);
    TAnchors*& anchors = FAnchors[slot];
    if (!anchors) {
        const TSize d = ParentDesignedSize(Info);
        anchors = new TAnchors(w->parentWidget(), QSize(d.Width, d.Height));
    }
    const QSize hint = w->sizeHint();
    // The places are in designed coordinates; the anchors take them on from there.
    const TRect r =
        FitCaption(Info, Info.Place, TSize{hint.width(), hint.height()}, ParentDesignedSize(Info).Width, kCaptionMargin)
            .Place;
    FFitted[std::size_t(Info.Id)] = r;
    anchors->Add(w, QRect(r.Left, r.Top, r.Width, r.Height), Info.Anchors);
}

void TSTForm::KeepControlsApart()
{
    // The pages' size is known once the page control has laid them out, and
    // follows the window's at once while it is shown.
    const QWidget* page = pgcMethods->currentWidget();
    if (!isVisible() || !page || page->height() <= 0) return;
    const TSize least = UnclashedClientSize(FFitted, DesignedClientSize, DesignedPageSize, TSize{width(), height()},
                                            TSize{page->width(), page->height()}, 0);
    const QSize wanted =
        QSize(MinimumWindowSize.Width, MinimumWindowSize.Height).expandedTo(QSize(least.Width, least.Height));
    // Grows the window too when it is smaller.
    if (wanted != minimumSize()) setMinimumSize(wanted);
}

void TSTForm::SetTabOrder()
{
    const std::vector<TControlId> chain = TabChain();
    for (std::size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(Widget(chain[i - 1]), Widget(chain[i]));
}

void TSTForm::WireControls()
{
    for (const TControlInfo& c : Controls()) {
        QWidget* w = Widget(c.Id);
        const TControlId id = c.Id;
        auto forward = [this, id] { FLogic->ControlEvent(id); };
        if (auto* check = qobject_cast<QCheckBox*>(w)) {
            // Every change of state, also one made on the widget in code.
            connect(check, &QCheckBox::toggled, this, forward);
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            connect(button, &QAbstractButton::clicked, this, forward);
        } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            // Only what the user types becomes the port, not the text shown for it.
            if (id == TControlId::edtPortName)
                connect(edit, &QLineEdit::textEdited, this, forward);
            else
                connect(edit, &QLineEdit::textChanged, this, forward);
            connect(edit, &QLineEdit::returnPressed, this,
                    [this, id] { FLogic->Guard([this, id] { FLogic->EnterPressed(id); }); });
            edit->installEventFilter(this);
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            connect(combo, &QComboBox::activated, this, forward);
        } else if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
            connect(tabs, &QTabWidget::currentChanged, this, forward);
        } else if (auto* link = dynamic_cast<TLinkLabel*>(w)) {
            link->OnClick = forward;
        }
    }
    // Ctrl+Tab and Ctrl+Shift+Tab switch pages from any control.
    for (const bool back : {false, true}) {
        auto* next = new QShortcut(back ? QKeySequence::PreviousChild : QKeySequence::NextChild, this);
        next->setContext(Qt::WindowShortcut);
        connect(next, &QShortcut::activated, this,
                [this, back] { FLogic->Guard([this, back] { FLogic->NextPage(back); }); });
    }
    setAcceptDrops(true);
    // F1 from any control of the window, including the read-only log.
    auto* help = new QShortcut(QKeySequence::HelpContents, this);
    help->setContext(Qt::WindowShortcut);
    connect(help, &QShortcut::activated, this, [this] { FLogic->Guard([this] { FLogic->HelpRequested(); }); });
}

// ---------------------------------------------------------------------------
// Window events

void TSTForm::showEvent(QShowEvent* Event)
{
    QWidget::showEvent(Event);
    // The focused control shows its focus frame from the start, not only
    // after the first Tab.
    setAttribute(Qt::WA_KeyboardFocusChange);
    // The pages have their size now.
    KeepControlsApart();
    if (!FShownOnce) {
        FShownOnce = true;
        // Some window managers report their frame a moment after showing the
        // window; after that, moves and sizes are the user's own.
        QTimer::singleShot(0, this, [this] { FollowFrameMargins(); });
        QTimer::singleShot(1500, this, [this] {
            FollowFrameMargins();
            FWantedFrame.reset();
        });
    }
    if (!Event->spontaneous()) FLogic->FormShow();
}

void TSTForm::keyPressEvent(QKeyEvent* Event)
{
    // Keys the focused control left unhandled. Enter presses the focused
    // button as Space does; Escape presses Stop while it is shown.
    const int key = Event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        auto* button = qobject_cast<QAbstractButton*>(focusWidget());
        if (button && !qobject_cast<QCheckBox*>(button) && button->isEnabled()) {
            button->click();
            return;
        }
    } else if (key == Qt::Key_Escape && btnStop->isVisible() && btnStop->isEnabled()) {
        btnStop->click();
        return;
    }
    QWidget::keyPressEvent(Event);
}

void TSTForm::closeEvent(QCloseEvent* Event)
{
    bool close = true;
    FLogic->Guard([&] { close = FLogic->FormClose(); });
    if (close)
        Event->accept();
    else
        Event->ignore();
}

bool TSTForm::eventFilter(QObject* Watched, QEvent* Event)
{
    // The focus leaving a path box for another control of the window.
    if (Event->type() == QEvent::FocusOut) {
        const Qt::FocusReason why = static_cast<QFocusEvent*>(Event)->reason();
        if (why == Qt::TabFocusReason || why == Qt::BacktabFocusReason || why == Qt::MouseFocusReason)
            for (TControlId id : {TControlId::edtFileName, TControlId::edtDir})
                if (Watched == Widget(id)) FLogic->Guard([this, id] { FLogic->EditLeft(id); });
    }
    return QWidget::eventFilter(Watched, Event);
}

void TSTForm::dragEnterEvent(QDragEnterEvent* Event)
{
    // Files and folders, while the pages can be switched.
    if (!LocalPaths(Event->mimeData()).empty() && pgcMethods->isEnabled() && !btnStop->isVisible())
        Event->acceptProposedAction();
}

void TSTForm::dropEvent(QDropEvent* Event)
{
    const std::vector<std::string> paths = LocalPaths(Event->mimeData());
    if (paths.empty()) return;
    Event->acceptProposedAction();
    FLogic->Guard([this, &paths] { FLogic->OpenPaths(paths); });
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
// The page view

std::string TSTForm::Text(TControlId Id)
{
    QWidget* w = Widget(Id);
    QString text;
    if (auto* e = qobject_cast<QLineEdit*>(w))
        text = e->text();
    else if (auto* l = qobject_cast<QLabel*>(w))
        text = l->text();
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        text = b->text();
    return text.toStdString();
}

void TSTForm::SetText(TControlId Id, const std::string& Text)
{
    QWidget* w = Widget(Id);
    const QSignalBlocker block(w);
    if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(ToQString(Text));
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(ToQString(Text));
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(ToQString(Text));
    const TControlInfo& info = Control(Id);
    if (info.Look & lfAutoWidth) {
        // Labels size themselves to their text.
        Place(info);
        FAnchors[info.Parent == TControlId::None ? kWindowSlot : std::size_t(info.Parent)]->Apply();
    }
}

bool TSTForm::Checked(TControlId Id)
{
    auto* c = qobject_cast<QCheckBox*>(Widget(Id));
    return c && c->isChecked();
}

void TSTForm::SetChecked(TControlId Id, bool Value)
{
    auto* c = qobject_cast<QCheckBox*>(Widget(Id));
    if (!c) return;
    const QSignalBlocker block(c);
    c->setChecked(Value);
}

bool TSTForm::Enabled(TControlId Id)
{
    return !Widget(Id)->testAttribute(Qt::WA_ForceDisabled);
}

void TSTForm::SetEnabled(TControlId Id, bool Value)
{
    // Where the focus goes when this was the focused control is the page
    // logic's to say; Qt's own next stop could be "Закрыть".
    Widget(Id)->setEnabled(Value);
}

bool TSTForm::Visible(TControlId Id)
{
    QWidget* w = Widget(Id);
    // A child never shown or hidden on its own follows its parent.
    return !w->testAttribute(Qt::WA_WState_ExplicitShowHide) || !w->isHidden();
}

void TSTForm::SetVisible(TControlId Id, bool Value)
{
    Widget(Id)->setVisible(Value);
}

int TSTForm::Selected(TControlId Id)
{
    if (Id == TControlId::pgcMethods) {
        const int i = pgcMethods->currentIndex();
        return i >= 0 && i < kNoPage ? i : -1;
    }
    auto* c = qobject_cast<QComboBox*>(Widget(Id));
    return c ? c->currentIndex() : -1;
}

void TSTForm::Select(TControlId Id, int Index)
{
    const QSignalBlocker block(Widget(Id));
    if (Id == TControlId::pgcMethods) {
        pgcMethods->setCurrentIndex(Index >= 0 && Index < kNoPage ? Index : kNoPage);
    } else if (auto* c = qobject_cast<QComboBox*>(Widget(Id))) {
        c->setCurrentIndex(Index);
    }
}

void TSTForm::SetRows(TControlId Id, const std::vector<std::string>& Rows)
{
    auto* c = qobject_cast<QComboBox*>(Widget(Id));
    if (!c) return;
    const QSignalBlocker block(c);
    c->clear();
    for (const std::string& r : Rows) c->addItem(ToQString(r));
    c->setCurrentIndex(-1);
}

void TSTForm::FitDropDownWidth(TControlId Id, const std::string& LongestRow)
{
    auto* c = qobject_cast<QComboBox*>(Widget(Id));
    if (!c || c->count() == 0) return;
    c->view()->setMinimumWidth(QFontMetrics(c->font()).horizontalAdvance(ToQString(LongestRow)) + 5);
}

void TSTForm::SetProgress(TControlId Id, int Max, int Position)
{
    auto* b = qobject_cast<QProgressBar*>(Widget(Id));
    if (!b) return;
    // An empty range animates as "busy"; an idle bar of zero steps should just look empty.
    b->setRange(0, std::max(1, Max));
    b->setValue(Position);
}

void TSTForm::ClearLog()
{
    mmoStatus->clear();
    FLogEmptyBefore = true;
    FLogLengthBefore = 0;
}

void TSTForm::AppendLog(const std::string& Text)
{
    QTextDocument* doc = mmoStatus->document();
    FLogEmptyBefore = doc->isEmpty();
    FLogLengthBefore = doc->characterCount() - 1;
    mmoStatus->appendPlainText(ToQString(ToDisplayText(Text)));
}

void TSTForm::RemoveLastLog()
{
    QTextCursor c(mmoStatus->document());
    c.setPosition(FLogEmptyBefore ? 0 : FLogLengthBefore);
    c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    if (FLogEmptyBefore) mmoStatus->clear();
}

TControlId TSTForm::Focused()
{
    for (QWidget* w = focusWidget(); w && w != this; w = w->parentWidget())
        for (const TControlInfo& c : Controls())
            if (Widget(c.Id) == w) return c.Id;
    return TControlId::None;
}

void TSTForm::SetFocus(TControlId Id)
{
    if (Id == TControlId::None) return;
    Widget(Id)->setFocus(Qt::TabFocusReason);
}

void TSTForm::ProcessPendingMessages()
{
    QCoreApplication::processEvents();
}

void TSTForm::SetBusyCursor(bool Busy)
{
    if (Busy == FBusyCursor) return;
    FBusyCursor = Busy;
    if (Busy)
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    else
        QApplication::restoreOverrideCursor();
}

TPlacement TSTForm::Placement()
{
    // Maximized, the frame to keep is the one it returns to.
    const QRect frame =
        isMaximized() || isMinimized() ? normalGeometry().marginsAdded(FNormalMargins) : frameGeometry();
    return TPlacement{TRect{frame.x(), frame.y(), frame.width(), frame.height()}, isMaximized()};
}

void TSTForm::SetPlacement(const TPlacement& Placement)
{
    FWantedFrame = Placement.Bounds;
    ApplyWantedFrame();
    if (Placement.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

QMargins TSTForm::FrameMargins() const
{
    const QRect frame = frameGeometry(), client = geometry();
    return QMargins(client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
                    frame.bottom() - client.bottom());
}

void TSTForm::ApplyWantedFrame()
{
    if (!FWantedFrame) return;
    const QMargins m = FrameMargins();
    std::vector<TRect> work;
    // The primary screen first: a frame on no screen goes there.
    QList<QScreen*> screens = QGuiApplication::screens();
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        screens.removeAll(primary);
        screens.prepend(primary);
    }
    for (const QScreen* screen : screens) {
        const QRect r = screen->availableGeometry();
        work.push_back(TRect{r.x(), r.y(), r.width(), r.height()});
    }
    const QSize min = minimumSize().grownBy(m);
    const TRect frame = FitFrame(*FWantedFrame, TSize{min.width(), min.height()}, work);
    FAppliedMargins = m;
    // A top-level window's move places its frame; its size is the client's.
    move(frame.Left, frame.Top);
    resize(QSize(frame.Width, frame.Height).shrunkBy(m));
}

void TSTForm::FollowFrameMargins()
{
    if (isMaximized() || isMinimized()) return;
    FNormalMargins = FrameMargins();
    // The window manager adds its frame only after the window is shown; the
    // first size was worked out without it.
    if (FWantedFrame && FrameMargins() != FAppliedMargins) ApplyWantedFrame();
}

void TSTForm::moveEvent(QMoveEvent* Event)
{
    QWidget::moveEvent(Event);
    FollowFrameMargins();
}

void TSTForm::resizeEvent(QResizeEvent* Event)
{
    QWidget::resizeEvent(Event);
    FollowFrameMargins();
    KeepControlsApart();
}

void TSTForm::CloseWindow()
{
    close();
}

} // namespace tkv
