/*
 * Shows the window's message boxes and its file and folder pickers, and passes documents and
 * addresses to the shell to open. The three pickers take one path: create the COM dialog, set it
 * up through the helpers, show it modally, then turn the chosen shell item into a path. A failed
 * step and a cancelled dialog end alike, in an empty optional. COM has to be initialized on the
 * calling thread beforehand. Texts are converted to UTF-16 on their way to the system, and picked
 * paths come back from it as UTF-16.
 */
#include "Dialogs.h"

#include "Controls.h"
#include "base/Utf16_win32.h"
#include "logic/Messages.h"

#include <shellapi.h>
#include <shobjidl.h>

namespace tkv::winui {

using win32::ToUtf8;
using win32::ToWide;

namespace {

// Releases a COM interface at the end of its scope.
template <typename T>
class TComPtr {
public:
    TComPtr() = default;
    ~TComPtr()
    {
        if (FPtr) FPtr->Release();
    }
    TComPtr(const TComPtr&) = delete;
    TComPtr& operator=(const TComPtr&) = delete;
    T* operator->() const { return FPtr; }
    T* Get() const { return FPtr; }
    // For out-parameters. A pointer already held is not released first, so this may be called only
    // while the holder is empty; otherwise that reference leaks.
    T** Put() { return &FPtr; }
    explicit operator bool() const { return FPtr != nullptr; }

private:
    T* FPtr = nullptr;
};

// The file-system path of the dialog's choice.
std::optional<std::wstring> ResultPath(IFileDialog& Dialog)
{
    TComPtr<IShellItem> item;
    if (FAILED(Dialog.GetResult(item.Put())) || !item) return std::nullopt;
    PWSTR path = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) || !path) return std::nullopt;
    // The path is copied before the shell's buffer is freed; that buffer belongs to the caller and
    // must go back through CoTaskMemFree.
    std::wstring out(path);
    ::CoTaskMemFree(path);
    if (out.empty()) return std::nullopt;
    return out;
}

void SetStartFolder(IFileDialog& Dialog, const std::string& Folder)
{
    if (Folder.empty()) return;
    TComPtr<IShellItem> item;
    // A folder that does not exist or cannot be parsed is no error: the dialog then opens where it
    // would without a start folder.
    if (SUCCEEDED(::SHCreateItemFromParsingName(ToWide(Folder).c_str(), nullptr, IID_IShellItem,
                                                reinterpret_cast<void**>(item.Put()))))
        Dialog.SetFolder(item.Get());
}

// Sets the filter; the strings must outlive the dialog's use of them.
void SetFilter(IFileDialog& Dialog, const std::vector<std::pair<std::wstring, std::wstring>>& Filter)
{
    if (Filter.empty()) return;
    std::vector<COMDLG_FILTERSPEC> specs;
    // Each entry holds bare pointers into Filter's strings. Binding by reference matters here:
    // copies made in the loop would die at the end of their pass.
    for (const auto& [desc, patterns] : Filter) specs.push_back({desc.c_str(), patterns.c_str()});
    Dialog.SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
    // The index counts from one, so this chooses the first entry.
    Dialog.SetFileTypeIndex(1);
}

void AddOptions(IFileDialog& Dialog, FILEOPENDIALOGOPTIONS Options)
{
    // The new flags are added to the ones the dialog starts with; setting Options alone would drop
    // those defaults.
    FILEOPENDIALOGOPTIONS current = 0;
    Dialog.GetOptions(&current);
    Dialog.SetOptions(current | Options);
}

} // namespace

// Cuts at the bars first and pairs the parts afterwards. Cutting the UTF-8 bytes is sound because
// '|' is ASCII and cannot occur inside a longer character.
std::vector<std::pair<std::wstring, std::wstring>> SplitFilter(const std::string& Filter)
{
    std::vector<std::pair<std::wstring, std::wstring>> out;
    std::vector<std::wstring> parts;
    std::size_t pos = 0;
    // The "<=" lets a trailing bar yield a last empty part: "A|" has size 2, gives "A" with pos 2,
    // then "" with pos 3, and ends. An empty filter gives no parts at all.
    while (pos <= Filter.size() && !Filter.empty()) {
        auto bar = Filter.find('|', pos);
        if (bar == std::string::npos) bar = Filter.size();
        parts.push_back(ToWide(std::string_view(Filter).substr(pos, bar - pos)));
        pos = bar + 1;
    }
    // A description without patterns is dropped: three parts make one pair.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) out.emplace_back(parts[i], parts[i + 1]);
    return out;
}

void TWin32Dialogs::ShowError(const std::string& Text)
{
    ShowMessage(wmsg::ErrorCaption, Text);
}

void TWin32Dialogs::ShowFailure(const std::string& Text)
{
    ShowMessage(wmsg::FormCaption, Text);
}

void TWin32Dialogs::ShowMessage(const char* Caption, const std::string& Text)
{
    ::MessageBoxW(FOwner, WithCrLf(ToWide(Text)).c_str(), ToWide(Caption).c_str(), MB_OK | MB_ICONERROR);
}

std::optional<std::filesystem::path> TWin32Dialogs::AskOpenFile(const std::string& StartDir, const std::string& Filter)
{
    TComPtr<IFileOpenDialog> dlg;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(dlg.Put()))))
        return std::nullopt;
    // Kept in a local until the function returns, since the dialog's filter points into these
    // strings while it is shown.
    const auto filter = SplitFilter(Filter);
    SetFilter(*dlg.Get(), filter);
    SetStartFolder(*dlg.Get(), StartDir);
    AddOptions(*dlg.Get(), FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);
    // Cancelling also comes back as a failure code, so it needs no case of its own.
    if (FAILED(dlg->Show(FOwner))) return std::nullopt;
    const auto path = ResultPath(*dlg.Get());
    if (!path) return std::nullopt;
    return std::filesystem::path(*path);
}

std::optional<std::string> TWin32Dialogs::AskSaveFile(const TSaveRequest& Request)
{
    TComPtr<IFileSaveDialog> dlg;
    if (FAILED(::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSaveDialog,
                                  reinterpret_cast<void**>(dlg.Put()))))
        return std::nullopt;
    const auto filter = SplitFilter(Request.Filter);
    SetFilter(*dlg.Get(), filter);
    std::string ext = Request.DefaultExt;
    // The dialog wants the extension without its dot: ".txt" becomes "txt". A lone "." becomes
    // empty and sets nothing.
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    if (!ext.empty()) dlg->SetDefaultExtension(ToWide(ext).c_str());
    SetStartFolder(*dlg.Get(), Request.StartDir);
    if (!Request.FileName.empty()) dlg->SetFileName(ToWide(Request.FileName).c_str());
    // The name may end in another extension than the filter's.
    AddOptions(*dlg.Get(), FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOREADONLYRETURN);
    if (FAILED(dlg->Show(FOwner))) return std::nullopt;
    const auto path = ResultPath(*dlg.Get());
    if (!path) return std::nullopt;
    return ToUtf8(*path);
}

std::optional<std::string> TWin32Dialogs::AskDirectory(const TDirectoryRequest& Request)
{
    TComPtr<IFileOpenDialog> dlg;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                  reinterpret_cast<void**>(dlg.Put()))))
        return std::nullopt;
    AddOptions(*dlg.Get(), FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    if (!Request.Title.empty()) dlg->SetTitle(ToWide(Request.Title).c_str());
    if (!Request.StatusText.empty()) dlg->SetFileNameLabel(ToWide(Request.StatusText).c_str());
    SetStartFolder(*dlg.Get(), Request.StartDir);
    if (FAILED(dlg->Show(FOwner))) return std::nullopt;
    const auto path = ResultPath(*dlg.Get());
    if (!path) return std::nullopt;
    return ToUtf8(*path);
}

void TWin32Dialogs::OpenUrl(const std::string& Address)
{
    ::ShellExecuteW(FOwner, L"open", ToWide(Address).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool TWin32Dialogs::Confirm(const std::string& Text)
{
    // No is the default: a stray Enter keeps what runs.
    return ::MessageBoxW(FOwner, WithCrLf(ToWide(Text)).c_str(), ToWide(wmsg::FormCaption).c_str(),
                         MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

void TWin32Dialogs::OpenDocument(const std::filesystem::path& File)
{
    ::ShellExecuteW(FOwner, L"open", File.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

} // namespace tkv::winui
