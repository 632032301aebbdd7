// The cable page's side of a device exchange, with a scripted link standing in
// for the engine.
#include "PagesFixture.h"

#include "formats/Samples.h"
#include "logic/FixRecord.h"
#include "logic/Messages.h"

#include <chrono>
#include <functional>

using namespace tkvtest;
namespace samples = tkv::samples;

const std::string kClockChangeOff = "Автоматический переход на летнее/зимнее время в устройстве отключён.";

// Drives the page through the view and the scripted link. ExpectBusy and ExpectIdle form a pair:
// what a run locks has to be usable again however the run ends.
class TCablePageTest : public TPagesTest {
protected:
    // The settings are written before Open, because Open already runs FormCreate, FormShow and the
    // start timer. Every call puts the port back to COM3. In manual mode Go is enabled without a
    // chosen row.
    tkv::TPageLogic& OpenCable()
    {
        // Manual mode: no port list is needed.
        Settings->ActiveTab = 0;
        Settings->UserPortName = true;
        Settings->Port = "COM3";
        return Open();
    }
    // Checks the progress position as well, so a run that breaks off halfway must also put the bar
    // back to 0.
    void ExpectIdle()
    {
        EXPECT_FALSE(S(Id::btnStop).Visible);
        EXPECT_TRUE(S(Id::pgcMethods).Enabled);
        EXPECT_TRUE(S(Id::edtPortName).Enabled);
        EXPECT_TRUE(S(Id::chkBackupFlash).Enabled);
        EXPECT_TRUE(S(Id::btnGo).Enabled);
        EXPECT_EQ(S(Id::pbMain).Position, 0);
    }
    void ExpectBusy()
    {
        EXPECT_TRUE(S(Id::btnStop).Visible);
        EXPECT_FALSE(S(Id::pgcMethods).Enabled);
        EXPECT_FALSE(S(Id::btnGo).Enabled);
        EXPECT_FALSE(S(Id::btnUpdate).Visible);
    }
};

TEST_F(TCablePageTest, GoNeedsAChosenPortOrManualMode)
{
    Settings->ActiveTab = 0;
    tkv::TPageLogic& f = Open();
    // The fixture lists no ports, so the row is put straight into the record. That raises no
    // event, which is why UpdateGoButton is called by hand after each change.
    S(Id::cbPort).Rows = {"COM3"};
    S(Id::cbPort).Selected = -1;
    f.UpdateGoButton();
    EXPECT_FALSE(S(Id::btnGo).Enabled);
    S(Id::cbPort).Selected = 0;
    f.UpdateGoButton();
    EXPECT_TRUE(S(Id::btnGo).Enabled);
    S(Id::cbPort).Selected = -1;
    // No port is chosen at this point, so it is manual mode alone that enables Go, and the click
    // has to refresh the button without a call to UpdateGoButton.
    View->Click(Id::chkHandEditPort);
    EXPECT_TRUE(Settings->UserPortName);
    EXPECT_TRUE(S(Id::btnGo).Enabled);
    EXPECT_FALSE(S(Id::btnUpdate).Visible);
    EXPECT_FALSE(S(Id::chkShowAllPorts).Enabled);
    // The lock wins over manual mode, which would otherwise allow Go. Unlocking has to bring the
    // button back to what the mode permits.
    f.SetControlsEnabled(false);
    EXPECT_FALSE(S(Id::btnGo).Enabled);
    f.SetControlsEnabled(true);
    EXPECT_TRUE(S(Id::btnGo).Enabled);
}

TEST_F(TCablePageTest, ARegularRunFromGoToLinkDown)
{
    OpenCable();
    Link->Image = samples::MakeControllerDeviceMemory();
    // An old line in the log, so that the empty log after Go proves that a new run clears it.
    Logic->AddStatus("старое");
    View->Click(Id::btnGo);
    EXPECT_EQ(Link->Connects, 1);
    EXPECT_TRUE(Lines().empty());
    ExpectBusy();

    // The link does nothing by itself: the test plays the device's answer, the progress and the
    // end of the read and of the write, in the order of a real exchange.
    Link->Link->DeviceAnswers();
    Link->Link->OnProgress(128, 5);
    EXPECT_EQ(S(Id::pbMain).ProgressMax, 128);
    EXPECT_EQ(S(Id::pbMain).Position, 5);
    Link->Link->OnConfigRead();
    Loop.RunPending(); // the save dialog is asked from the loop
    EXPECT_EQ(Link->Writes, 1);
    Link->Link->OnConfigWritten();
    // Nobody pressed Stop, so it is the logic that closes the link once the write is confirmed.
    EXPECT_EQ(Link->Disconnects, 1);

    const std::vector<std::string> windowLines = {"Связь установлена.",
                                                  "Конфигурация прочитана",
                                                  "Запись исправленной конфигурации.",
                                                  "Конфигурация записана и проверена.",
                                                  "Связь прервана.",
                                                  kClockChangeOff};
    // Counts how many expected lines turn up in order and skips the others between them. If the
    // second line came before the first and not again, the count would stop at 1 instead of 6.
    std::size_t at = 0;
    for (const std::string& l : Lines())
        if (at < windowLines.size() && l == windowLines[at]) ++at;
    EXPECT_EQ(at, windowLines.size()) << "window lines out of order";
    // The next check steps back 4 lines from the end, which is valid only when there are that
    // many.
    ASSERT_GE(Lines().size(), 4u);
    EXPECT_EQ(std::vector<std::string>(Lines().end() - 4, Lines().end()),
              (std::vector<std::string>{"Связь прервана.", "", kClockChangeOff, ""}));
    ExpectIdle();

    // The next run writes nothing: Stop before the device answers, and the
    // log says it was stopped.
    View->Click(Id::btnGo);
    View->Click(Id::btnStop);
    // Comparing the whole log also shows that the second Go removed the lines of the first run.
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Связь прервана.", "", tkv::msg::kStoppedUnchanged, ""}));
}

TEST_F(TCablePageTest, ConnectRefusedLeavesTheWindowIdle)
{
    OpenCable();
    // Set after OpenCable, because Open makes a new link state and an earlier setting would be
    // lost.
    Link->ConnectResult = false;
    View->Click(Id::btnGo);
    EXPECT_TRUE(Lines().empty());
    ExpectIdle();
}

TEST_F(TCablePageTest, StopWhileWaitingForTheDeviceDisconnects)
{
    tkv::TPageLogic& f = OpenCable();
    View->Click(Id::btnGo);
    ExpectBusy();
    View->Click(Id::btnStop);
    // The request stays set after the link has closed, so it can still be read once the run is
    // over.
    EXPECT_TRUE(f.StopRequested());
    EXPECT_EQ(Link->Disconnects, 1);
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Связь прервана.", "", tkv::msg::kStoppedUnchanged, ""}));
    ExpectIdle();
    // With nothing open Stop only sets the flag.
    f.btnStopClick();
    // The count stays at 1: a second Stop must not disconnect a link that is already closed.
    EXPECT_EQ(Link->Disconnects, 1);
}

TEST_F(TCablePageTest, ImageNeedingNoFixDisconnectsWithoutWriting)
{
    OpenCable();
    // Saving is switched on so that the absent dialog can only come from the image needing no fix,
    // not from the option being off.
    Settings->BackupDevice = true;
    Link->Image = samples::MakeControllerDeviceMemory(2048, 1000, 64, 0, /*FlagSet=*/true);
    View->Click(Id::btnGo);
    Link->Link->DeviceAnswers();
    Link->Link->OnConfigRead();
    Loop.RunPending(); // the save dialog is asked from the loop
    EXPECT_EQ(Link->Writes, 0);
    EXPECT_EQ(Link->Disconnects, 1);
    EXPECT_TRUE(Dialogs->SaveFilters.empty()) << "no file asked for";
    EXPECT_FALSE(Contains(Lines(), "Запись исправленной конфигурации."));
    ExpectIdle();
}

TEST_F(TCablePageTest, SavePreviousCancelledDisconnects)
{
    Settings->BackupDevice = true;
    OpenCable();
    Link->Image = samples::MakeControllerDeviceMemory();
    // No save answer is queued in this test, and the run then counts as cancelled by the user.
    View->Click(Id::btnGo);
    Link->Link->DeviceAnswers();
    Link->Link->OnConfigRead();
    Loop.RunPending(); // the save dialog is asked from the loop
    EXPECT_EQ(Dialogs->SaveFilters.size(), 1u);
    EXPECT_EQ(Link->Writes, 0);
    EXPECT_TRUE(Contains(Lines(), "Операция отменена"));
    // After a cancel no line may claim that the configuration was saved in a file.
    for (const std::string& l : Lines()) EXPECT_EQ(l.find("сохранена в файле"), std::string::npos) << l;
    ExpectIdle();
}

// The record tells a run the user ended (the save dialog cancelled, Stop
// during the read) from one that failed; the device is unchanged in each.
TEST_F(TCablePageTest, TheRecordTellsTheUsersChoiceFromAFailure)
{
    struct TCase {
        const char* Name;
        bool SavePrevious;
        std::function<void()> End; // after the device answered
        const char* Result;
    };
    // The endings reach Link through the fixture when they are called, not when the table is
    // built. That matters because every OpenCable makes a new link state.
    const TCase cases[] = {
        {"save dialog cancelled", true,
         [&] {
             Link->Link->OnConfigRead();
             Loop.RunPending(); // the save dialog is asked from the loop
         },
         "отменено пользователем, устройство не изменено"},
        {"Stop during the read", false,
         [&] {
             Link->Link->OnProgress(128, 5);
             View->Click(Id::btnStop);
         },
         "остановлено пользователем, устройство не изменено"},
        {"link lost during the read", false,
         [&] {
             // The reason is set before Disconnect, so that the logic finds a lost link, and not a
             // user's stop, when the run ends.
             Link->End = tkv::TLinkEnd::NoLink;
             Link->Link->Disconnect();
         },
         "ошибка"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Settings->BackupDevice = c.SavePrevious;
        OpenCable();
        Link->Image = samples::MakeControllerDeviceMemory();
        const fs::path record = tkv::TFixRecord().File();
        // Starts each case without a record, so the result of an earlier case cannot satisfy the
        // search below.
        fs::remove(record);
        View->Click(Id::btnGo);
        Link->Link->DeviceAnswers();
        c.End();
        EXPECT_EQ(Link->Writes, 0);
        ExpectIdle();
        const auto bytes = ReadBytes(record);
        const std::string text(bytes.begin(), bytes.end());
        // The quotes and semicolons are part of the search, so the result must fill a whole field.
        // The word for an error inside a longer text would not match.
        EXPECT_NE(text.find(";\"" + std::string(c.Result) + "\";"), std::string::npos) << text;
        // The logic works on the view and dialogs that the next OpenCable replaces, so it has to
        // be destroyed first.
        Close();
    }
}

TEST_F(TCablePageTest, PreviousConfigurationIsOfferedInLastDirAndWhereItWentIsLogged)
{
    struct TCase {
        const char* Family;
        std::vector<std::uint8_t> Memory;
        const char* Ext;
    };
    // The memory image decides the file extension: the same steps must offer .t0 for a controller
    // and .g0 for a signal device.
    const TCase cases[] = {
        {"controller", samples::MakeControllerDeviceMemory(), ".t0"},
        {"signal device", samples::MakeSignalDeviceMemory(), ".g0"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Family);
        Settings->BackupDevice = true;
        const fs::path last = Temp.Path / u8"прошлая папка";
        const fs::path chosen = Temp.Path / u8"новая папка" / (std::string("прежняя") + c.Ext);
        // Only the chosen folder is created. The last one does not exist, yet it is still expected
        // as the dialog's start folder.
        fs::create_directories(chosen.parent_path());
        // Joining with an empty name adds the closing separator, the form in which LastDir is also
        // expected after the save.
        Settings->LastDir = Utf8(last / "");
        OpenCable();
        Link->Image = c.Memory;
        // Port and number go into the offered name: COM3 and 7 give "COM3_7_", followed by the day
        // and the extension.
        Link->Device = tkv::TDeviceInfo{"COM3", 7, static_cast<std::uint32_t>(c.Memory.size())};
        Dialogs->SaveAnswers.push_back(Utf8(chosen));
        // The first 10 characters are the date. It is taken before and after the run, and either
        // is accepted, so a run across midnight does not fail.
        const std::string before = tkv::IsoLocalTime(std::chrono::system_clock::now()).substr(0, 10);
        View->Click(Id::btnGo);
        Link->Link->DeviceAnswers();
        Link->Link->OnConfigRead();
        Loop.RunPending();
        Loop.RunPending(); // the save dialog is asked from the loop
        const std::string after = tkv::IsoLocalTime(std::chrono::system_clock::now()).substr(0, 10);

        // Stops the test here if no dialog was asked, since the next line reads the first request.
        ASSERT_EQ(Dialogs->SaveRequests.size(), 1u);
        const tkv::TSaveRequest& asked = Dialogs->SaveRequests[0];
        EXPECT_EQ(asked.StartDir, Utf8(last / ""));
        EXPECT_TRUE(asked.FileName == "COM3_7_" + before + c.Ext || asked.FileName == "COM3_7_" + after + c.Ext)
            << asked.FileName;
        EXPECT_EQ(asked.DefaultExt, c.Ext);
        ASSERT_TRUE(fs::exists(chosen));
        // After the read and before the write, with the file's full name.
        const std::vector<std::string> order = {
            "Конфигурация прочитана", "Прежняя конфигурация устройства сохранена в файле \"" + Utf8(chosen) + "\".",
            "Запись исправленной конфигурации."};
        std::size_t at = 0;
        for (const std::string& l : Lines())
            if (at < order.size() && l == order[at]) ++at;
        EXPECT_EQ(at, order.size()) << "lines missing or out of order";
        // The folder the user chose replaces the one that was offered, so the next dialog would
        // start there.
        EXPECT_EQ(Settings->LastDir, Utf8(chosen.parent_path() / ""));
        Link->Link->OnConfigWritten();
        ExpectIdle();
        // Closes the window and loads the settings anew, so the second family starts without the
        // first one's logic.
        Restart();
    }
}

TEST_F(TCablePageTest, NoWriteIsAskedForAfterTheLinkClosedDuringTheSaveDialog)
{
    Settings->BackupDevice = true;
    OpenCable();
    Link->Image = samples::MakeControllerDeviceMemory();
    const fs::path saved = Temp.Path / u8"прежняя.t0";
    Dialogs->SaveAnswers.push_back(Utf8(saved));
    // The link times out while the dialog is open.
    Dialogs->WhileSaveDialogOpen = [&] { Link->Link->Disconnect(); };
    View->Click(Id::btnGo);
    Link->Link->DeviceAnswers();
    Link->Link->OnConfigRead();
    Loop.RunPending(); // the save dialog is asked from the loop
    EXPECT_TRUE(fs::exists(saved));
    EXPECT_EQ(Link->Writes, 0);
    EXPECT_FALSE(Contains(Lines(), "Запись исправленной конфигурации."));
    ExpectIdle();
}

TEST_F(TCablePageTest, FailureSavingThePreviousConfigurationIsLoggedAndClosesTheLink)
{
    Settings->BackupDevice = true;
    OpenCable();
    Link->Image = samples::MakeControllerDeviceMemory();
    // This folder is never created, so the file cannot be written although the user did choose a
    // name.
    Dialogs->SaveAnswers.push_back(Utf8(Temp.Path / u8"нет папки" / "x.t0"));
    View->Click(Id::btnGo);
    Link->Link->DeviceAnswers();
    Link->Link->OnConfigRead();
    Loop.RunPending(); // the save dialog is asked from the loop
    ASSERT_EQ(Dialogs->Failures.size(), 1u);
    EXPECT_EQ(Link->Writes, 0);
    EXPECT_EQ(Link->Disconnects, 1) << "the device leaves programming mode at once";
    // The log must hold the very text shown to the user, and that text must name the file.
    EXPECT_TRUE(Contains(Lines(), Dialogs->Failures[0])) << "the log says why";
    EXPECT_NE(Dialogs->Failures[0].find("x.t0"), std::string::npos) << Dialogs->Failures[0];
    // The last line is empty, so the one before it is compared. Unlike after a regular run, no
    // result line follows the end of the link.
    EXPECT_EQ(Lines()[Lines().size() - 2], "Связь прервана.");
    ExpectIdle();
}

TEST_F(TCablePageTest, ClosingWhileLinkedDisconnectsAndStillStoresTheSettings)
{
    OpenCable();
    View->Click(Id::btnGo);
    Link->Link->DeviceAnswers();
    // Set before closing, since this is the placement to be stored: a rectangle from 0, 0 to 650,
    // 420 gives width 650 and height 420.
    View->Place = tkv::TPlacement{tkv::TRect{0, 0, 650, 420}, false};
    View->CloseWindow();
    Restart(); // destroys the window, then saves the settings
    // The link state is shared with the fixture and outlives the window, so it can still be read
    // here. Closing and then destroying the window must disconnect once, not twice.
    EXPECT_EQ(Link->Disconnects, 1);
    EXPECT_EQ(Settings->Width, 650);
    EXPECT_EQ(Settings->Height, 420);
}

TEST_F(TCablePageTest, ClosingDuringAWriteAsksFirstAndSaysTheNextRunFinishesIt)
{
    const std::string question = "Идёт запись конфигурации в устройство. Если закрыть программу сейчас, запись будет "
                                 "прервана; её завершит следующее подключение этого устройства.\r\n\r\nЗакрыть "
                                 "программу?";
    OpenCable();
    Link->Image = samples::MakeControllerDeviceMemory();
    View->Click(Id::btnGo);
    Link->Link->DeviceAnswers();
    Link->Link->OnConfigRead();
    ASSERT_EQ(Link->Writes, 1);
    // Blocks went out and the device took some of them.
    Link->Device = tkv::TDeviceInfo{"COM3", 2, 2048, 2048, 10};

    // With "no" the close is refused: the window stays, the link is kept and the controls remain
    // locked as during any run.
    Dialogs->ConfirmAnswers = {false};
    View->CloseWindow();
    EXPECT_EQ(Dialogs->Questions, std::vector<std::string>{question});
    EXPECT_FALSE(View->Closed);
    EXPECT_EQ(Link->Disconnects, 0) << "the write goes on";
    ExpectBusy();

    Dialogs->ConfirmAnswers = {true};
    View->CloseWindow();
    // The first refusal is not remembered: a second try to close asks again, and only "yes" ends
    // the link.
    EXPECT_EQ(Dialogs->Questions.size(), 2u);
    EXPECT_TRUE(View->Closed);
    EXPECT_EQ(Link->Disconnects, 1);
    EXPECT_TRUE(Contains(Lines(), "Запись конфигурации прервана, устройство записано не полностью. Запись будет "
                                  "завершена при следующем подключении."));

    // Not writing: the window closes without a question.
    Restart();
    OpenCable();
    View->Click(Id::btnGo);
    // The device has answered but no read has finished, so the link is open while nothing is being
    // written. OpenCable also made new dialogs, so the list of questions starts empty.
    Link->Link->DeviceAnswers();
    View->CloseWindow();
    EXPECT_TRUE(View->Closed);
    EXPECT_TRUE(Dialogs->Questions.empty());
}

TEST_F(TCablePageTest, ATypedNameThatIsNoPortSaysSoInsteadOfNothing)
{
#ifdef _WIN32
    const std::string how = "Порты называются COM с номером, например COM3.";
#else
    const std::string how = "Укажите COM с номером (например COM3) или путь к устройству (например /dev/ttyUSB0).";
#endif
    struct TCase {
        std::string Port;
        std::vector<std::string> Lines;
    };
    // An empty name gets its own opening words and the others are quoted back, with the same hint
    // after both. "COM" lacks its number, and "/dev/../tmp/x" starts like a device path but leads
    // out of /dev.
    const TCase cases[] = {
        {"ttyUSB0", {"\"ttyUSB0\" не является именем порта. " + how, ""}},
        {"", {"Порт не указан. " + how, ""}},
        {"COM", {"\"COM\" не является именем порта. " + how, ""}},
        {"/tmp/ttyUSB0", {"\"/tmp/ttyUSB0\" не является именем порта. " + how, ""}},
        {"/dev/../tmp/x", {"\"/dev/../tmp/x\" не является именем порта. " + how, ""}},
#ifdef _WIN32
        {"/dev/ttyUSB0", {"\"/dev/ttyUSB0\" не является именем порта. " + how, ""}},
#endif
    };
    OpenCable();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Port);
        View->Type(Id::edtPortName, c.Port);
        // Makes sure that the typed text reached the settings before Go is pressed. Each name
        // differs from the one before, as Type does nothing for an unchanged text.
        ASSERT_EQ(Settings->Port, c.Port);
        View->Click(Id::btnGo);
        // The whole log is compared, so the message of the previous case must be gone.
        EXPECT_EQ(Lines(), c.Lines);
        // The name is refused before the link is asked to connect, which is why the window is idle
        // at once.
        EXPECT_EQ(Link->Connects, 0);
        ExpectIdle();
    }
}

#ifndef _WIN32
TEST_F(TCablePageTest, ADevicePathTypedByHandGoesToTheLinkAsItStands)
{
    OpenCable();
    for (const std::string port : {"/dev/ttyUSB0", "/dev/pts/3"}) {
        View->Type(Id::edtPortName, port);
        View->Click(Id::btnGo);
        EXPECT_EQ(Link->Port, port);
        // The text after the check is evaluated only when it fails, that is when there is a first
        // line to show.
        EXPECT_TRUE(Lines().empty()) << Lines().front();
        ExpectBusy();
        // Ends the run before the next path. While busy, Go is disabled and a click on it would be
        // dropped without a word, leaving the count below at 1.
        View->Click(Id::btnStop);
    }
    EXPECT_EQ(Link->Connects, 2);
}
#endif
