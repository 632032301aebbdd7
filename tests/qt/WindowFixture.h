#pragma once
// A real window on the offscreen platform, with its settings files in a
// temporary folder, its dialogs answered by the test and, where wanted, a
// scripted device link.
#include "qt/STForm.h"
#include "logic/Settings.h"

#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tkvtest {

namespace fs = std::filesystem;

class TTempDir {
public:
    TTempDir()
    {
        std::random_device rd;
        Path = fs::temp_directory_path() / ("tkv_window_" + std::to_string(rd()) + "_" + std::to_string(rd()));
        fs::create_directories(Path);
    }
    ~TTempDir()
    {
        std::error_code ec;
        fs::permissions(Path, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(Path, ec);
    }
    fs::path Path;
};

inline void WriteBytes(const fs::path& File, const std::vector<std::uint8_t>& Bytes)
{
    fs::create_directories(File.parent_path());
    std::ofstream out(File, std::ios::binary);
    out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

inline std::vector<std::uint8_t> ReadBytes(const fs::path& File)
{
    std::ifstream in(File, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string Utf8(const fs::path& P)
{
    const auto s = P.u8string();
    return std::string(s.begin(), s.end());
}

// Dialog answers queued by the test; what the window asked is recorded.
class TScriptedDialogs final : public tkv::IWindowDialogs {
public:
    struct TState {
        std::vector<std::string> Errors;
        std::vector<std::string> Failures;
        std::vector<std::string> Urls;
        std::vector<std::string> SaveFilters;
        std::vector<std::string> OpenStartDirs;
        std::vector<std::string> OpenFilters;
        std::vector<tkv::TDirectoryRequest> DirRequests;
        std::deque<std::optional<std::string>> SaveAnswers;
        std::deque<std::optional<fs::path>> OpenAnswers;
        std::deque<std::optional<std::string>> DirAnswers;
        // Run while the save dialog is "open" (its own message loop).
        std::function<void()> WhileSaveDialogOpen;
    };
    explicit TScriptedDialogs(std::shared_ptr<TState> State) : S(std::move(State)) {}

    void ShowError(const std::string& Text) override { S->Errors.push_back(Text); }
    void ShowFailure(const std::string& Text) override { S->Failures.push_back(Text); }
    std::optional<fs::path> AskOpenFile(const std::string& StartDir, const std::string& Filter) override
    {
        S->OpenStartDirs.push_back(StartDir);
        S->OpenFilters.push_back(Filter);
        return Pop(S->OpenAnswers);
    }
    std::optional<std::string> AskSaveFile(const std::string& Filter, const std::string&) override
    {
        S->SaveFilters.push_back(Filter);
        if (S->WhileSaveDialogOpen) S->WhileSaveDialogOpen();
        return Pop(S->SaveAnswers);
    }
    std::optional<std::string> AskDirectory(const tkv::TDirectoryRequest& Request) override
    {
        S->DirRequests.push_back(Request);
        return Pop(S->DirAnswers);
    }
    void OpenUrl(const std::string& Address) override { S->Urls.push_back(Address); }

private:
    template <class T>
    static std::optional<T> Pop(std::deque<std::optional<T>>& Q)
    {
        if (Q.empty()) return std::nullopt; // an unexpected dialog is cancelled
        auto v = Q.front();
        Q.pop_front();
        return v;
    }
    std::shared_ptr<TState> S;
};

// A device link driven by the test.
class TScriptedLink final : public tkv::IDeviceLink {
public:
    struct TState {
        bool ConnectResult = true;
        bool Waiting = false;
        bool Up = false;
        int Connects = 0, Disconnects = 0, Writes = 0;
        std::vector<std::uint8_t> Image;
        TScriptedLink* Link = nullptr;
    };
    explicit TScriptedLink(std::shared_ptr<TState> State) : S(std::move(State)) { S->Link = this; }
    ~TScriptedLink() override
    {
        // Like the engine: destruction always disconnects.
        Disconnect();
        S->Link = nullptr;
    }

    bool Connect(const std::string&) override
    {
        ++S->Connects;
        S->Waiting = S->ConnectResult;
        return S->ConnectResult;
    }
    void Disconnect() override
    {
        ++S->Disconnects;
        S->Waiting = S->Up = false;
        if (OnDisconnect) OnDisconnect();
    }
    bool StartWrite() override
    {
        ++S->Writes;
        return true;
    }
    bool IsWaitingForDevice() const override { return S->Waiting; }
    bool Connected() const override { return S->Up; }
    std::vector<std::uint8_t>& Image() override { return S->Image; }

    // Device side.
    void DeviceAnswers()
    {
        S->Waiting = false;
        S->Up = true;
        if (OnConnect) OnConnect();
    }

private:
    std::shared_ptr<TState> S;
};

class TWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tkv::OverrideSettingsFolders(tkv::TSettingsFolders{Temp.Path / "appdata", Temp.Path / "program"});
        fs::create_directories(Temp.Path / "program");
        Settings = std::make_unique<tkv::TSTSettings>();
    }
    void TearDown() override
    {
        Form.reset();
        Settings.reset();
        tkv::OverrideSettingsFolders(std::nullopt);
    }

    // Creates the window; with Started, lets the start timer fire.
    tkv::TSTForm& Open(bool Started = true)
    {
        Dialogs = std::make_shared<TScriptedDialogs::TState>();
        Link = std::make_shared<TScriptedLink::TState>();
        auto linkState = Link;
        Form = std::make_unique<tkv::TSTForm>(*Settings, std::make_unique<TScriptedDialogs>(Dialogs),
                                              [linkState](tkv::IEventLoop&, tkv::IStatusLog&, int) {
                                                  return std::make_unique<TScriptedLink>(linkState);
                                              });
        Form->show();
        if (Started) WaitFor([&] { return Form->Started(); });
        return *Form;
    }

    // Creates the window with the real device link engine.
    tkv::TSTForm& OpenWithEngine()
    {
        Dialogs = std::make_shared<TScriptedDialogs::TState>();
        Form = std::make_unique<tkv::TSTForm>(*Settings, std::make_unique<TScriptedDialogs>(Dialogs));
        Form->show();
        WaitFor([&] { return Form->Started(); });
        return *Form;
    }

    // Saves the settings and loads them anew, as a new process would.
    void Restart()
    {
        Form.reset();
        Settings.reset();
        Settings = std::make_unique<tkv::TSTSettings>();
    }

    static void WaitFor(const std::function<bool()>& Done, int TimeoutMs = 3000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
        while (!Done() && std::chrono::steady_clock::now() < end)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(Done());
    }

    TTempDir Temp;
    std::unique_ptr<tkv::TSTSettings> Settings;
    std::unique_ptr<tkv::TSTForm> Form;
    std::shared_ptr<TScriptedDialogs::TState> Dialogs;
    std::shared_ptr<TScriptedLink::TState> Link;
};

} // namespace tkvtest
