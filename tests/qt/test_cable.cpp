// The cable page's side of a device exchange, with a scripted link standing in
// for the engine.
#include "WindowFixture.h"

#include "formats/Samples.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

using namespace tkvtest;
namespace samples = tkv::samples;

namespace {

// Compares whole lines, so a line that only contains the text does not count.
bool Contains(const std::vector<std::string>& Lines, const std::string& Line)
{
    return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

} // namespace

// Drives the cable page while the test plays the device. Link is the state shared with the
// scripted link: it holds the prepared answers and the counts. The calls through Link->Link stand
// for what the engine would report. Open makes a new state, so answers are prepared after
// OpenCable and before Go.
class TCablePageTest : public TWindowTest {
protected:
    // The settings are filled before the window is made, so it comes up in manual mode with Go
    // usable although NoPorts lists nothing.
    tkv::TSTForm& OpenCable()
    {
        // Manual mode: the machine's own ports do not matter here.
        Settings->ActiveTab = 0;
        Settings->UserPortName = true;
        Settings->Port = "COM3";
        return Open();
    }
    // Idle means more than a hidden Stop button: the page can be used again and the progress bar
    // is back at 0. The port name box is expected to be enabled, which goes with the manual mode
    // set by OpenCable.
    void ExpectIdle(tkv::TSTForm& f)
    {
        EXPECT_FALSE(f.btnStop->isVisible());
        EXPECT_TRUE(f.pgcMethods->isEnabled());
        EXPECT_TRUE(f.edtPortName->isEnabled());
        EXPECT_TRUE(f.chkBackupFlash->isEnabled());
        EXPECT_TRUE(f.btnGo->isEnabled());
        EXPECT_EQ(f.pbMain->value(), 0);
    }
    void ExpectBusy(tkv::TSTForm& f)
    {
        EXPECT_TRUE(f.btnStop->isVisible());
        EXPECT_FALSE(f.pgcMethods->isEnabled());
        EXPECT_FALSE(f.btnGo->isEnabled());
        EXPECT_FALSE(f.btnUpdate->isVisible());
    }
};

TEST_F(TCablePageTest, GoNeedsAChosenPortOrManualMode)
{
    Settings->ActiveTab = 0;
    tkv::TSTForm& f = Open();
    // The row is put in by hand because NoPorts lists none. Qt selects the first item added to an
    // empty box, so index -1 is set after addItem, and UpdateGoButton is called since changes made
    // from code are not a user's pick.
    f.cbPort->clear();
    f.cbPort->addItem("COM3");
    f.cbPort->setCurrentIndex(-1);
    f.UpdateGoButton();
    EXPECT_FALSE(f.btnGo->isEnabled());
    f.cbPort->setCurrentIndex(0);
    f.UpdateGoButton();
    EXPECT_TRUE(f.btnGo->isEnabled());
    // Back to no chosen row, so that manual mode alone must enable Go below.
    f.cbPort->setCurrentIndex(-1);
    f.chkHandEditPort->click();
    EXPECT_TRUE(Settings->UserPortName);
    EXPECT_TRUE(f.btnGo->isEnabled());
    EXPECT_FALSE(f.btnUpdate->isVisible());
    EXPECT_FALSE(f.chkShowAllPorts->isEnabled());
    f.SetControlsEnabled(false);
    EXPECT_FALSE(f.btnGo->isEnabled());
    f.SetControlsEnabled(true);
    EXPECT_TRUE(f.btnGo->isEnabled());
}

TEST_F(TCablePageTest, ARegularRunFromGoToLinkDown)
{
    tkv::TSTForm& f = OpenCable();
    Link->Image = samples::MakeControllerDeviceMemory();
    // A leftover line, there to show that Go empties the log.
    f.AddStatus("старое");
    f.btnGo->click();
    EXPECT_EQ(Link->Connects, 1);
    EXPECT_TRUE(f.StatusLines().empty());
    ExpectBusy(f);

    // The calls follow the order of a real exchange: answer, progress, configuration read,
    // configuration written. The write is asked for inside OnConfigRead and the disconnect inside
    // OnConfigWritten, so the counts can be checked right after each call.
    Link->Link->DeviceAnswers();
    Link->Link->OnProgress(128, 5);
    EXPECT_EQ(f.pbMain->maximum(), 128);
    EXPECT_EQ(f.pbMain->value(), 5);
    Link->Link->OnConfigRead();
    EXPECT_EQ(Link->Writes, 1);
    Link->Link->OnConfigWritten();
    EXPECT_EQ(Link->Disconnects, 1);

    const auto lines = f.StatusLines();
    const std::vector<std::string> windowLines = {"Связь установлена.", "Конфигурация прочитана",
                                                  "Запись исправленной конфигурации.", "Конфигурация записана.",
                                                  "Связь прервана."};
    // Counts how many expected lines were met in order; other lines may lie between them. If
    // "Конфигурация записана." came before "Запись исправленной конфигурации.", the count would
    // stop at 3 of 5.
    std::size_t at = 0;
    for (const std::string& l : lines)
        if (at < windowLines.size() && l == windowLines[at]) ++at;
    EXPECT_EQ(at, windowLines.size()) << "window lines out of order";
    EXPECT_EQ(lines.back(), "");
    ExpectIdle(f);
}

TEST_F(TCablePageTest, ConnectRefusedLeavesTheWindowIdle)
{
    tkv::TSTForm& f = OpenCable();
    Link->ConnectResult = false;
    f.btnGo->click();
    EXPECT_TRUE(f.StatusLines().empty());
    ExpectIdle(f);
}

TEST_F(TCablePageTest, StopWhileWaitingForTheDeviceDisconnects)
{
    tkv::TSTForm& f = OpenCable();
    f.btnGo->click();
    ExpectBusy(f);
    f.btnStop->click();
    EXPECT_TRUE(f.StopRequested());
    EXPECT_EQ(Link->Disconnects, 1);
    // DeviceAnswers was not called, so the log holds no line about an established link, only the
    // closing one and a blank.
    EXPECT_EQ(f.StatusLines(), (std::vector<std::string>{"Связь прервана.", ""}));
    ExpectIdle(f);
    // With nothing open Stop only sets the flag.
    f.btnStop->click();
    EXPECT_EQ(Link->Disconnects, 1);
}

TEST_F(TCablePageTest, ImageNeedingNoFixDisconnectsWithoutWriting)
{
    tkv::TSTForm& f = OpenCable();
    Settings->BackupDevice = true;
    // The flag is already set in this image, so there is nothing to write. Keeping the previous
    // configuration is switched on, yet no file may be asked for, because the copy is wanted only
    // ahead of a write.
    Link->Image = samples::MakeControllerDeviceMemory(2048, 1000, 64, 0, /*FlagSet=*/true);
    f.btnGo->click();
    Link->Link->DeviceAnswers();
    Link->Link->OnConfigRead();
    EXPECT_EQ(Link->Writes, 0);
    EXPECT_EQ(Link->Disconnects, 1);
    EXPECT_TRUE(Dialogs->SaveFilters.empty()) << "no file asked for";
    EXPECT_FALSE(Contains(f.StatusLines(), "Запись исправленной конфигурации."));
    ExpectIdle(f);
}

TEST_F(TCablePageTest, SavePreviousCancelledDisconnects)
{
    Settings->BackupDevice = true;
    tkv::TSTForm& f = OpenCable();
    Link->Image = samples::MakeControllerDeviceMemory();
    f.btnGo->click();
    Link->Link->DeviceAnswers();
    Link->Link->OnConfigRead();
    // The dialog was shown once. No answer was queued in SaveAnswers, which stands for the user
    // cancelling it.
    EXPECT_EQ(Dialogs->SaveFilters.size(), 1u);
    EXPECT_EQ(Link->Writes, 0);
    EXPECT_TRUE(Contains(f.StatusLines(), "Операция отменена"));
    ExpectIdle(f);
}

TEST_F(TCablePageTest, NoWriteIsAskedForAfterTheLinkClosedDuringTheSaveDialog)
{
    Settings->BackupDevice = true;
    tkv::TSTForm& f = OpenCable();
    Link->Image = samples::MakeControllerDeviceMemory();
    const fs::path saved = Temp.Path / "прежняя.t0";
    Dialogs->SaveAnswers.push_back(Utf8(saved));
    // The link times out while the dialog is open.
    Dialogs->WhileSaveDialogOpen = [&] { Link->Link->Disconnect(); };
    f.btnGo->click();
    Link->Link->DeviceAnswers();
    // The dialog opens inside this call and the link closes while it is open. The page has to look
    // at the link again after the dialog returns: the copy is still saved, but no write may
    // follow.
    Link->Link->OnConfigRead();
    EXPECT_TRUE(fs::exists(saved));
    EXPECT_EQ(Link->Writes, 0);
    EXPECT_FALSE(Contains(f.StatusLines(), "Запись исправленной конфигурации."));
    ExpectIdle(f);
}

TEST_F(TCablePageTest, FailureSavingThePreviousConfigurationKeepsTheLinkUp)
{
    Settings->BackupDevice = true;
    tkv::TSTForm& f = OpenCable();
    Link->Image = samples::MakeControllerDeviceMemory();
    // The folder in this path does not exist, so saving the copy fails.
    Dialogs->SaveAnswers.push_back(Utf8(Temp.Path / "нет папки" / "x.t0"));
    f.btnGo->click();
    Link->Link->DeviceAnswers();
    Link->Link->OnConfigRead();
    EXPECT_EQ(Dialogs->Failures.size(), 1u);
    EXPECT_EQ(Link->Writes, 0);
    // Unlike a cancelled dialog, a failed save leaves the link open and the page busy, and the
    // user ends the exchange with Stop.
    EXPECT_EQ(Link->Disconnects, 0);
    ExpectBusy(f);
    f.btnStop->click();
    ExpectIdle(f);
}

TEST_F(TCablePageTest, ClosingWhileLinkedDisconnectsAndStillStoresTheSettings)
{
    tkv::TSTForm& f = OpenCable();
    f.btnGo->click();
    Link->Link->DeviceAnswers();
    f.resize(650, 420);
    f.close();
    Restart(); // destroys the window, then saves the settings
    // The count can still be read because the fixture shares the link state with the window. The
    // reference f is dead once Restart has run.
    EXPECT_EQ(Link->Disconnects, 1);
    EXPECT_EQ(Settings->Width, 650);
    EXPECT_EQ(Settings->Height, 420);
}
