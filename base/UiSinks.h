#pragma once
// What the core needs of a user interface: the status log, the error box and
// the "ask for a file name to save" dialog. The window implements them with its
// widgets, the command-line program with the console, tests with recorders.
#include <optional>
#include <string>

namespace tkv {

class IStatusLog {
public:
    virtual ~IStatusLog() = default;
    // One line, then an empty line (the window's own messages).
    virtual void AddStatus(const std::string& text) = 0;
    // One line and nothing else (the device link's lines).
    virtual void Append(const std::string& text) = 0;
};

class IErrorBox {
public:
    virtual ~IErrorBox() = default;
    virtual void ShowError(const std::string& text) = 0;
};

// A save dialog's question: Filter in the "Description|*.a;*.b" form,
// DefaultExt without the dot or with it (as given by the caller); the folder it
// opens in and the name it offers, each empty for the dialog's own choice.
struct TSaveRequest {
    std::string Filter;
    std::string DefaultExt;
    std::string StartDir;
    std::string FileName;
};

class ISaveDialog {
public:
    virtual ~ISaveDialog() = default;
    // Empty optional: the user cancelled.
    virtual std::optional<std::string> AskSaveFile(const TSaveRequest& request) = 0;
};

// Bundle handed to the fixing operations. errors and saveDialog may be null:
// no error boxes / saving to a new file is impossible.
struct TFixUi {
    IStatusLog& log;
    IErrorBox* errors = nullptr;
    ISaveDialog* saveDialog = nullptr;
};

} // namespace tkv
