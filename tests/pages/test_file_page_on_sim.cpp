// The file page where its file is read-only, gone or never there: the log
// always says why, and a failed try leaves nothing that the next one blames.
#include "PagesFixture.h"

#include "SimFileSystem.h"

#include "formats/Samples.h"
#include "fsys/FileSystem.h"

namespace tkvtest {

namespace {

class TFilePageOnSimTest : public TPagesTest {
protected:
    void SetUp() override
    {
        TPagesTest::SetUp();
        const auto bytes = tkv::samples::MakeControllerConfigFile(tkv::samples::MakeControllerImage());
        Disk.WriteFile("/w/a.t0", std::string(bytes.begin(), bytes.end()), 0444, 1000, 1000);
        Disk.MakeFolder("/w/folder.t0");
        tkv::TProcessFacts user;
        user.Owner = user.Group = 1000;
        user.Umask = 022;
        Disk.SetProcess(user);
        Settings->ActiveTab = 1;
        Settings->BackupFile = true;
    }

    tkv::sim::TSimFileSystem Disk;
    tkv::TFileSystemOverride Use{Disk};
};

// The box says why, the log too; no backup is made for a file that is not
// written, so the next try meets the same reason, not a leftover backup.
TEST_F(TFilePageOnSimTest, AReadOnlyFileIsToldInTheLogAndLeavesNothing)
{
    Open();
    View->Type(Id::edtFileName, "/w/a.t0");
    ASSERT_TRUE(S(Id::btnGo).Enabled);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        SCOPED_TRACE(attempt);
        View->Click(Id::btnGo);
        ASSERT_EQ(Dialogs->Failures.size(), std::size_t(attempt));
        EXPECT_EQ(Dialogs->Failures.back(), "Ошибка при записи файла \"a.t0\": нет доступа");
        EXPECT_TRUE(Contains(Lines(), "Ошибка при записи файла \"a.t0\": нет доступа"));
        EXPECT_FALSE(Contains(Lines(), "Создание резервной копии файла."));
        EXPECT_EQ(Disk.Names("/w"), (std::vector<std::string>{"/w/a.t0"}));
    }
}

// A name that is no file greys Go out, and once the name stands still the
// log says why: once per name, not at every key typed.
TEST_F(TFilePageOnSimTest, WhyGoIsOffIsSaidOnceTheNameStandsStill)
{
    Open();
    View->Type(Id::edtFileName, "/w/b");
    Loop.AdvanceBy(500);
    View->Type(Id::edtFileName, "/w/b.t0");
    EXPECT_FALSE(S(Id::btnGo).Enabled);
    Loop.AdvanceBy(1000);
    EXPECT_TRUE(Lines().empty());
    Loop.AdvanceBy(1000);
    EXPECT_EQ(Lines(),
              (std::vector<std::string>{
                  "Файл \"/w/b.t0\" не найден. Укажите существующий файл или выберите его кнопкой «Открыть файл "
                  "конфигурации или проекта».",
                  ""}));
    Loop.AdvanceBy(5000);
    EXPECT_EQ(Lines().size(), 2u);

    View->Type(Id::edtFileName, "/w/folder.t0");
    Loop.AdvanceBy(2000);
    EXPECT_EQ(Tail(Lines(), 2),
              (std::vector<std::string>{
                  "\"/w/folder.t0\" — это папка, а не файл. Все файлы папки исправляются на вкладке «В папке».", ""}));

    // A file that is there: nothing to say.
    View->Type(Id::edtFileName, "/w/a.t0");
    Loop.AdvanceBy(2000);
    EXPECT_TRUE(S(Id::btnGo).Enabled);
    EXPECT_EQ(Lines().size(), 4u);
}

} // namespace

} // namespace tkvtest
