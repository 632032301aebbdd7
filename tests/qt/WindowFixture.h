#pragma once
// A real window on the offscreen platform, with its settings files in a
// temporary folder, its dialogs answered by the test and, where wanted, a
// scripted device link.
#include "qt/STForm.h"
#include "support/ScriptedUi.h"
#include "support/TempFolder.h"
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
        Form = std::make_unique<tkv::TSTForm>(
            *Settings, std::make_unique<TScriptedDialogs>(Dialogs),
            [linkState](tkv::IEventLoop&, tkv::IStatusLog&, int) { return std::make_unique<TScriptedLink>(linkState); },
            NoPorts());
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

    // The machine's own ports never matter here.
    static tkv::TPortAccess NoPorts()
    {
        tkv::TPortAccess access;
        access.ListPorts = [] { return std::vector<tkv::TItemInfo>{}; };
        access.TryPort = [](const std::string&) { return false; };
        return access;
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
