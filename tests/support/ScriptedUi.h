#pragma once
// Stand-ins for a window's dialogs and for the device link engine, driven by
// the test: the dialogs' answers are queued and what was asked is recorded;
// the link's device side is played by calling DeviceAnswers and its events.
#include "base/UiSinks.h"
#include "link/DeviceLink.h"
#include "logic/WindowDialogs.h"

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tkvtest {

namespace fs = std::filesystem;

// Dialog answers queued by the test; what the window asked is recorded.
class TScriptedDialogs final : public tkv::IWindowDialogs {
public:
    struct TState {
        std::vector<std::string> Errors;
        std::vector<std::string> Failures;
        std::vector<std::string> Urls;
        std::vector<fs::path> Documents;
        std::vector<std::string> SaveFilters;
        std::vector<tkv::TSaveRequest> SaveRequests;
        std::vector<std::string> OpenStartDirs;
        std::vector<std::string> OpenFilters;
        std::vector<tkv::TDirectoryRequest> DirRequests;
        std::deque<std::optional<std::string>> SaveAnswers;
        std::deque<std::optional<fs::path>> OpenAnswers;
        std::deque<std::optional<std::string>> DirAnswers;
        std::vector<std::string> Questions;
        std::deque<bool> ConfirmAnswers; // none left: Yes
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
    std::optional<std::string> AskSaveFile(const tkv::TSaveRequest& Request) override
    {
        S->SaveFilters.push_back(Request.Filter);
        S->SaveRequests.push_back(Request);
        if (S->WhileSaveDialogOpen) S->WhileSaveDialogOpen();
        return Pop(S->SaveAnswers);
    }
    std::optional<std::string> AskDirectory(const tkv::TDirectoryRequest& Request) override
    {
        S->DirRequests.push_back(Request);
        return Pop(S->DirAnswers);
    }
    void OpenUrl(const std::string& Address) override { S->Urls.push_back(Address); }
    bool Confirm(const std::string& Text) override
    {
        S->Questions.push_back(Text);
        if (S->ConfirmAnswers.empty()) return true;
        const bool answer = S->ConfirmAnswers.front();
        S->ConfirmAnswers.pop_front();
        return answer;
    }
    void OpenDocument(const fs::path& File) override { S->Documents.push_back(File); }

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
        std::string Port; // as the last Connect got it
        std::vector<std::uint8_t> Image;
        // What the status reply told; by default a controller on the port
        // connected, whose memory is the image, read whole.
        std::optional<tkv::TDeviceInfo> Device;
        // Why the next end comes, and the line the link says after it.
        tkv::TLinkEnd End = tkv::TLinkEnd::Asked;
        std::string EndLine;
        TScriptedLink* Link = nullptr;
    };
    explicit TScriptedLink(std::shared_ptr<TState> State, tkv::IStatusLog* EngineLog = nullptr)
        : Log(EngineLog), S(std::move(State))
    {
        S->Link = this;
    }
    ~TScriptedLink() override
    {
        // Like the engine: destruction ends a link still open.
        Disconnect();
        S->Link = nullptr;
    }

    bool Connect(const std::string& PortName) override
    {
        ++S->Connects;
        S->Port = PortName;
        S->Waiting = S->ConnectResult;
        return S->ConnectResult;
    }
    void Disconnect() override
    {
        // Like the engine: one end per link, nothing on a closed one.
        if (!S->Waiting && !S->Up) return;
        ++S->Disconnects;
        S->Waiting = S->Up = false;
        if (OnDisconnect) OnDisconnect();
        if (!S->EndLine.empty() && Log) Log->Append(S->EndLine);
        if (OnEnded) OnEnded();
        S->End = tkv::TLinkEnd::Asked;
        S->EndLine.clear();
    }
    tkv::TLinkEnd End() const override { return S->End; }
    // Where the link's own lines go (the engine's log).
    tkv::IStatusLog* Log = nullptr;
    bool StartWrite() override
    {
        ++S->Writes;
        return true;
    }
    bool IsWaitingForDevice() const override { return S->Waiting; }
    bool Connected() const override { return S->Up; }
    std::vector<std::uint8_t>& Image() override { return S->Image; }
    tkv::TDeviceInfo Device() const override
    {
        if (S->Device) return *S->Device;
        return {S->Port, 2, static_cast<std::uint32_t>(S->Image.size()), S->Image.size(), 0, {}};
    }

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

} // namespace tkvtest
