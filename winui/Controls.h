#pragma once
// Thin wrappers over the standard and common controls: one class per kind of
// control, made from a CreateArgs struct, with handlers as std::function
// members. The parent gives the notifications it receives back to the control
// that sent them (ReflectToControl), so every control handles its own.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tkv::winui {

class TWnd {
public:
    TWnd() = default;
    virtual ~TWnd();
    TWnd(const TWnd&) = delete;
    TWnd& operator=(const TWnd&) = delete;

    HWND Hwnd() const { return FHwnd; }
    int Id() const;

    void SetText(std::string_view Utf8);
    std::string Text() const;
    // The control's own flags, whatever its parents say.
    void SetEnabled(bool Value);
    bool Enabled() const;
    void SetVisible(bool Value);
    bool Visible() const;
    void SetFont(HFONT Font);
    HFONT Font() const;
    // In the parent's client coordinates.
    void SetBounds(const RECT& Bounds);
    RECT Bounds() const;
    void Focus();

    // A message that the parent received from this control. True when handled;
    // Result is then the parent's answer.
    virtual bool OnReflected(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result);

    // The wrapper of a control made here, or null.
    static TWnd* FromHwnd(HWND Wnd);

protected:
    void CreateControl(const wchar_t* ClassName, std::string_view Text, DWORD Style, DWORD ExStyle, HWND Parent,
                       int Id);

    HWND FHwnd = nullptr;
};

// For the parent's window procedure: hands WM_COMMAND, WM_NOTIFY,
// WM_CTLCOLOR* and WM_DRAWITEM to the control they came from.
bool ReflectToControl(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result);

struct TButtonCreateArgs {
    HWND Parent = nullptr;
    int Id = 0;
    std::string Text;
    // A picture button: the icon instead of the text, no focus by keyboard.
    HICON Icon = nullptr;
    bool TabStop = true;
};

class TButton : public TWnd {
public:
    std::function<void()> OnClick;
    void Create(const TButtonCreateArgs& Args);
    // The width and height the caption needs.
    SIZE IdealSize() const;
    // As if the user had pressed it.
    void Click();
    bool OnReflected(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result) override;
};

struct TCheckBoxCreateArgs {
    HWND Parent = nullptr;
    int Id = 0;
    std::string Text;
};

class TCheckBox : public TWnd {
public:
    // The user changed the state (a change in code does not call it).
    std::function<void()> OnClick;
    void Create(const TCheckBoxCreateArgs& Args);
    void SetChecked(bool Value);
    bool Checked() const;
    SIZE IdealSize() const;
    // The height the control needs at Width with its caption wrapped.
    int WrappedHeight(int Width) const;
    // Wraps the caption onto more lines.
    void SetWrapped(bool Wrap);
    void Click();
    bool OnReflected(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result) override;
};

struct TEditCreateArgs {
    HWND Parent = nullptr;
    int Id = 0;
    std::string Text;
};

class TEdit : public TWnd {
public:
    // Every change of the text, by the user or in code.
    std::function<void()> OnChange;
    // The focus left the box.
    std::function<void()> OnLeave;
    void Create(const TEditCreateArgs& Args);
    bool OnReflected(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result) override;
};

struct TComboBoxCreateArgs {
    HWND Parent = nullptr;
    int Id = 0;
    int VisibleRows = 4;
};

// A drop-down list without typing.
class TComboBox : public TWnd {
public:
    // The user selected a row.
    std::function<void()> OnSelChange;
    void Create(const TComboBoxCreateArgs& Args);
    void SetItems(const std::vector<std::string>& Items);
    int Count() const;
    std::string ItemText(int Index) const;
    void Select(int Index); // -1: none
    int Selected() const;
    void SetDroppedWidth(int Pixels);
    int DroppedWidth() const;
    bool OnReflected(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result) override;
};

struct TTabsCreateArgs {
    HWND Parent = nullptr;
    int Id = 0;
};

class TTabs : public TWnd {
public:
    // The user switched tabs.
    std::function<void()> OnSelChange;
    void Create(const TTabsCreateArgs& Args);
    void AddTab(std::string_view Caption);
    int Count() const;
    void Select(int Index); // -1: none
    int Selected() const;
    // The area below the tabs, in the parent's client coordinates.
    RECT DisplayRect() const;
    // Room around each tab's caption, in pixels.
    void SetPadding(int Horizontal, int Vertical);
    bool OnReflected(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result) override;
};

struct TProgressBarCreateArgs {
    HWND Parent = nullptr;
    int Id = 0;
};

class TProgressBar : public TWnd {
public:
    void Create(const TProgressBarCreateArgs& Args);
    void SetRange(int Max);
    void SetPos(int Position);
    int Pos() const;
    int Max() const;
};

struct TLabelCreateArgs {
    HWND Parent = nullptr;
    int Id = 0;
    std::string Text;
    std::optional<COLORREF> TextColor;
    bool Link = false; // hand cursor, clicks reported
};

class TLabel : public TWnd {
public:
    std::function<void()> OnClick;
    void Create(const TLabelCreateArgs& Args);
    SIZE IdealSize() const;
    bool OnReflected(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result) override;

private:
    std::optional<COLORREF> FTextColor;
    bool FLink = false;
};

struct TLinkButtonCreateArgs {
    HWND Parent = nullptr;
    int Id = 0;
    std::string Text;
    COLORREF TextColor = RGB(0, 0, 128);
    bool TabStop = true;
};

// A link: its caption in the link colour, the hand pointer, a click; as a
// button it takes the focus with Tab, shows the focus frame and is pressed
// with Space or Enter.
class TLinkButton : public TWnd {
public:
    std::function<void()> OnClick;
    void Create(const TLinkButtonCreateArgs& Args);
    SIZE IdealSize() const;
    void Click();
    bool OnReflected(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result) override;

private:
    COLORREF FTextColor = 0;
};

struct TFramedTextCreateArgs {
    HWND Parent = nullptr;
    int Id = 0;
    std::string Text;
    COLORREF TextColor = RGB(0, 0, 0);
    COLORREF Background = RGB(255, 255, 255);
};

// Text centred both ways and wrapped inside a single border.
class TFramedText : public TWnd {
public:
    void Create(const TFramedTextCreateArgs& Args);
    bool OnReflected(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result) override;

private:
    COLORREF FTextColor = 0;
    COLORREF FBackground = 0;
};

struct TBevelCreateArgs {
    HWND Parent = nullptr;
    int Id = 0;
};

// A sunken line along the bottom edge of its place.
class TBevel : public TWnd {
public:
    void Create(const TBevelCreateArgs& Args);
};

struct TLogCreateArgs {
    HWND Parent = nullptr;
    int Id = 0;
};

// The status log: read-only, long lines wrapped, a vertical scroll bar, no
// length limit; a tab stop whose text can be selected and copied.
class TLog : public TWnd {
public:
    void Create(const TLogCreateArgs& Args);
    // One line (a text with line breaks makes several).
    void AppendLine(std::string_view Utf8);
    // Takes back the last AppendLine.
    void RemoveLast();
    void Clear();
    std::vector<std::string> Lines() const;

private:
    bool FEmpty = true;
    int FLengthBefore = 0; // of the text before the last append
    bool FEmptyBefore = true;
};

struct TToolTipCreateArgs {
    HWND Owner = nullptr;
};

class TToolTip {
public:
    TToolTip() = default;
    ~TToolTip();
    TToolTip(const TToolTip&) = delete;
    TToolTip& operator=(const TToolTip&) = delete;
    void Create(const TToolTipCreateArgs& Args);
    void AddTool(const TWnd& Control, std::string_view Text);
    std::string TextOf(const TWnd& Control) const;
    HWND Hwnd() const { return FHwnd; }

private:
    HWND FHwnd = nullptr;
    HWND FOwner = nullptr;
};

// A plain child window that holds the controls of one page; it passes their
// notifications on to them and lets the dialog keys move into it.
struct TPanelCreateArgs {
    HWND Parent = nullptr;
    int Id = 0;
};

class TPanel : public TWnd {
public:
    void Create(const TPanelCreateArgs& Args);

private:
    static LRESULT CALLBACK WndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
};

// Windows line breaks ("\r\n") for a text that may hold bare "\n".
std::wstring WithCrLf(std::wstring_view Text);

} // namespace tkv::winui
