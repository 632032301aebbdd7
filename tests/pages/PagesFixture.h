#pragma once
// The page logic on a fake view and a manual event loop, with its settings
// files in a temporary folder, its dialogs answered by the test and a
// scripted device link.
#include "FakePageView.h"

#include "logic/PageLogic.h"
#include "logic/Settings.h"
#include "support/ManualLoop.h"
#include "support/ScriptedUi.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tkvtest {

using Id = tkv::TControlId;

class TPagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tkv::OverrideSettingsFolders(tkv::TSettingsFolders{Temp.Path / "appdata", Temp.Path / "program"});
        fs::create_directories(Temp.Path / "program");
        Settings = std::make_unique<tkv::TSTSettings>();
        // The machine's own ports never matter here.
        Ports.ListPorts = [] { return std::vector<tkv::TItemInfo>{}; };
        Ports.TryPort = [](const std::string&) { return false; };
    }
    void TearDown() override
    {
        Close();
        Settings.reset();
        tkv::OverrideSettingsFolders(std::nullopt);
    }

    // Creates the page logic as a window does; with Started, lets the start timer fire.
    tkv::TPageLogic& Open(bool Started = true)
    {
        Dialogs = std::make_shared<TScriptedDialogs::TState>();
        Link = std::make_shared<TScriptedLink::TState>();
        View = std::make_unique<TFakePageView>();
        DialogsImpl = std::make_unique<TScriptedDialogs>(Dialogs);
        auto linkState = Link;
        Logic = std::make_unique<tkv::TPageLogic>(
            *Settings, *View, *DialogsImpl, Loop,
            [linkState](tkv::IEventLoop&, tkv::IStatusLog&, int) { return std::make_unique<TScriptedLink>(linkState); },
            Ports);
        View->Logic = Logic.get();
        Logic->FormCreate();
        Logic->FormShow();
        if (Started) Loop.AdvanceBy(100);
        return *Logic;
    }

    // Destroys the window's logic as closing the window does.
    void Close()
    {
        if (Logic) Logic->FormDestroy();
        Logic.reset();
        View.reset();
        DialogsImpl.reset();
    }

    // Saves the settings and loads them anew, as a new process would.
    void Restart()
    {
        Close();
        Settings.reset();
        Settings = std::make_unique<tkv::TSTSettings>();
    }

    TFakePageView::TControlState& S(Id Control) { return View->State(Control); }
    const std::vector<std::string>& Lines() const { return View->Lines; }

    static std::vector<std::string> Tail(const std::vector<std::string>& L, std::size_t N)
    {
        return {L.end() - std::ptrdiff_t(std::min(N, L.size())), L.end()};
    }
    static bool Contains(const std::vector<std::string>& L, const std::string& Line)
    {
        return std::find(L.begin(), L.end(), Line) != L.end();
    }

    TTempDir Temp;
    tkv::test::TManualLoop Loop;
    tkv::TPortAccess Ports;
    std::unique_ptr<tkv::TSTSettings> Settings;
    std::unique_ptr<TFakePageView> View;
    std::unique_ptr<TScriptedDialogs> DialogsImpl;
    std::unique_ptr<tkv::TPageLogic> Logic;
    std::shared_ptr<TScriptedDialogs::TState> Dialogs;
    std::shared_ptr<TScriptedLink::TState> Link;
};

} // namespace tkvtest
