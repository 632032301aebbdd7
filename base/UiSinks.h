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

class ISaveDialog {
public:
    virtual ~ISaveDialog() = default;
    // filter is in the "Description|*.a;*.b" form, defaultExt without the dot
    // or with it (as given by the caller). Empty optional: the user cancelled.
    virtual std::optional<std::string> AskSaveFileName(const std::string& filter, const std::string& defaultExt) = 0;
};

// Bundle handed to the fixing operations. errors and saveDialog may be null:
// no error boxes / saving to a new file is impossible.
struct TFixUi {
    IStatusLog& log;
    IErrorBox* errors = nullptr;
    ISaveDialog* saveDialog = nullptr;
};

} // namespace tkv
