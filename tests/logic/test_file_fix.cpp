#include "base/SystemErrors.h"
#include "formats/Checksums.h"
#include "formats/DeviceImageFix.h"
#include "formats/FileFix.h"
#include "formats/Image.h"
#include "formats/Samples.h"
#include "formats/TestSupport.h"
#include "fsys/Paths.h"
#include "fsys/Source.h"
#include "fsys/Write.h"
#include "logic/FixFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <grp.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#endif

using namespace tkv;
using namespace tkv::samples;
using namespace tkv::test;
namespace fs = std::filesystem;

namespace {

const std::string kDamagedCfg = "Ошибка при чтении конфигурации: файл поврежден или имеет неверный формат.";
const std::string kDamagedPrj = "Ошибка при чтении проекта ТКВ: файл поврежден или имеет неверный формат.";
const std::string kDamagedSig = "Ошибка при чтении: файл поврежден или имеет неверный формат.";
const std::string kFlagSet = "Правка не требуется: флаг уже установлен.";
const std::string kNoOption =
    "Файл проекта не поддерживает опцию отключения сезонного перевода времени. Изменения не требуются.";

std::string Opening(const fs::path& p)
{
    return "Открытие файла \"" + PathToUtf8(p) + "\".";
}

int Le16(const TBytes& b, int at)
{
    return b[static_cast<std::size_t>(at)] | (b[static_cast<std::size_t>(at) + 1] << 8);
}

// Image byte k of a controller configuration file (the ring behind the lead-in).
std::size_t RingPos(const TBytes& file, int k)
{
    const int first = static_cast<int>(file.size()) - 1024;
    return static_cast<std::size_t>(k < first ? 1024 + k : k - first);
}

TBytes ImageFromFile(const TBytes& file, int T)
{
    TBytes img(static_cast<std::size_t>(T));
    for (int k = 0; k < T; ++k) img[static_cast<std::size_t>(k)] = file[RingPos(file, k)];
    return img;
}

class FileFixTest : public ::testing::Test {
protected:
    TScratchDir dir;
    TRecorder rec;

    fs::path Put(const std::string& name, const TBytes& data)
    {
        const fs::path p = dir / name;
        WriteBytes(p, data);
        return p;
    }
    TFixOutcome Fix(const fs::path& p, bool backup = false, bool saveToNew = false, bool interactive = true)
    {
        return FixFile(rec.Ui(), p, backup, saveToNew, interactive);
    }
};

} // namespace

TEST(FileKind, ByExtension)
{
    struct Case {
        const char* name;
        TFileKind kind;
    };
    const Case cases[] = {
        {"A.T0", fkControllerConfig},
        {"b.t1", fkControllerConfig},
        {"c.bin", fkControllerConfig},
        {"noext", fkControllerConfig},
        {"D.TKV", fkControllerProject},
        {"e.g0", fkSignalConfig},
        {"F.G0", fkSignalConfig},
        {"g.Grw", fkSignalProject},
        {"dir.tkv/h.t2", fkControllerConfig},
        {"проект.tkv", fkControllerProject},
        {"x.tkv.backup", fkControllerConfig},
    };
    for (const Case& c : cases) EXPECT_EQ(FileKindOf(PathFromUtf8(c.name)), c.kind) << c.name;
}

// One valid file of each kind: fixed in place, with the whole status sequence,
// and the result differs only in the flag bit and the checksum bytes.
TEST_F(FileFixTest, FixesEveryKindInPlace)
{
    struct Case {
        const char* name;
        TBytes data;
        int flagByte;
        std::uint8_t mask;
    };
    const TBytes cfgImage = MakeControllerImage(600, 64);
    const Case cases[] = {
        {"конфиг.t0", MakeControllerConfigFile(cfgImage), 1024 + 35, 0x08},
        {"Проект.TKV", MakeControllerProjectFile(101), 98, 0x20},
        {"сигнал.g0", MakeSignalConfigFile(64, "PEDs"), 5, 0x01},
        {"сигнал.grw", MakeSignalProjectFile("GR2"), 7, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec = TRecorder();
        const fs::path p = Put(c.name, c.data);
        ASSERT_EQ(Fix(p), TFixOutcome::Written);
        EXPECT_EQ(rec.Status(),
                  (std::vector<std::string>{
                      Opening(p), "Исправление конфигурации и сохранение в файл \"" + std::string(c.name) + "\".",
                      "Готово."}));
        EXPECT_TRUE(rec.errors.empty());
        const TBytes after = ReadBytes(p);
        ASSERT_EQ(after.size(), c.data.size());
        const int n = static_cast<int>(after.size());
        EXPECT_EQ(after[static_cast<std::size_t>(c.flagByte)] ^ c.data[static_cast<std::size_t>(c.flagByte)], c.mask);
        std::vector<int> allowed{c.flagByte};
        switch (FileKindOf(p)) {
        case fkControllerConfig:
            allowed.insert(allowed.end(), {1024 + 62, 1024 + 63, 1024 + 598, 1024 + 599});
            EXPECT_TRUE(IsControllerImageValid(after.data() + 1024, n - 1024));
            break;
        case fkSignalConfig:
            allowed.push_back(63);
            EXPECT_TRUE(IsSignalImageValid(after.data(), n));
            break;
        default:
            allowed.insert(allowed.end(), {n - 2, n - 1});
            EXPECT_TRUE(CheckCrc16(after.data(), n));
        }
        for (int off : DiffOffsets(c.data, after))
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), off), allowed.end()) << off;
        EXPECT_EQ(dir.Entries().size(), 1u) << "no backup, no temporary file left";
        fs::remove(p);

        // Fixing the fixed file finds the flag set and writes nothing.
        rec = TRecorder();
        WriteBytes(p, after);
        EXPECT_EQ(Fix(p, true), TFixOutcome::NothingToDo);
        EXPECT_EQ(rec.Status(), (std::vector<std::string>{Opening(p), kFlagSet}));
        EXPECT_EQ(dir.Entries().size(), 1u) << "flag set: not even the backup copy";
        fs::remove(p);
    }
}

// The image of a controller configuration file wraps over the lead-in.
TEST_F(FileFixTest, ControllerConfigRing)
{
    struct Case {
        int T;
        std::size_t lowAt, highAt;
    };
    for (const Case& c : {Case{1500, 474, 475}, Case{1025, 2047, 0}, Case{2048, 1022, 1023}, Case{1024, 2046, 2047}}) {
        SCOPED_TRACE(c.T);
        const TBytes image = MakeControllerImage(c.T, 100, 0, false, static_cast<std::uint32_t>(c.T));
        const TBytes file = MakeControllerConfigFile(image);
        ASSERT_EQ(file.size(), 2048u);
        ASSERT_EQ(ImageFromFile(file, c.T), image);
        const fs::path p = Put("ring.t1", file);
        ASSERT_EQ(Fix(p), TFixOutcome::Written);
        const TBytes after = ReadBytes(p);
        const TBytes fixed = ImageFromFile(after, c.T);
        EXPECT_TRUE(IsControllerImageValid(fixed.data(), c.T));
        EXPECT_TRUE(IsFlagSet(fixed.data(), ikController));
        TBytes expected = image;
        FixImage(expected.data(), ikController);
        EXPECT_EQ(fixed, expected);
        EXPECT_EQ(after[c.lowAt] | (after[c.highAt] << 8), Le16(expected, c.T - 2));
        // Nothing outside the image's bytes moved (the lead-in left by the ring included).
        for (int off : DiffOffsets(file, after))
            EXPECT_TRUE(off == 1024 + 35 || off == 1024 + 98 || off == 1024 + 99 || off == static_cast<int>(c.lowAt) ||
                        off == static_cast<int>(c.highAt))
                << off;
    }
}

TEST_F(FileFixTest, WrongBodySumIsRepaired)
{
    // The file test looks at the header only; the fix writes a right body sum.
    TBytes image = MakeControllerImage(900, 64);
    image[700] ^= 0x40;
    const fs::path p = Put("a.t0", MakeControllerConfigFile(image));
    ASSERT_EQ(Fix(p), TFixOutcome::Written);
    const TBytes after = ReadBytes(p);
    EXPECT_TRUE(IsControllerImageValid(after.data() + 1024, 900));
}

// A body sum that did not hold is computed anew, as before, and said so; the
// check tells such a file apart, also where the body runs round the ring.
TEST_F(FileFixTest, ABodySumThatDidNotHoldIsSaidAndCheckedApart)
{
    const std::string renewed =
        "Контрольная сумма тела конфигурации в файле не сходилась; при исправлении она вычислена заново.";
    struct TCase {
        const char* Name;
        int T;    // the image's total length
        int Flip; // image byte changed after the sums were made; -1: none
        bool FlagSet;
        TFileState State;
    };
    const TCase cases[] = {
        {"intact", 900, -1, false, TFileState::FixNeeded},
        {"body byte changed", 900, 700, false, TFileState::FixNeededBodySum},
        {"body round the ring", 1500, 1400, false, TFileState::FixNeededBodySum},
        {"intact round the ring", 1500, -1, false, TFileState::FixNeeded},
        // Nothing is written to a file with its flag set, so nothing to say.
        {"flag set, body byte changed", 900, 700, true, TFileState::FlagSet},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBytes image = MakeControllerImage(c.T, 64, 0, c.FlagSet);
        if (c.Flip >= 0) image[static_cast<std::size_t>(c.Flip)] ^= 0x40;
        const fs::path p = Put(std::string(c.Name) + ".t0", MakeControllerConfigFile(image));
        std::string reason;
        EXPECT_EQ(CheckFile(p, reason), c.State);
        rec = TRecorder();
        TFileState state = TFileState::Unreadable;
        const TFixOutcome outcome = FixFile(rec.Ui(), p, false, false, true, nullptr, &state);
        EXPECT_EQ(state, c.State);
        EXPECT_EQ(outcome, c.FlagSet ? TFixOutcome::NothingToDo : TFixOutcome::Written);
        const auto lines = rec.Status();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), renewed), c.State == TFileState::FixNeededBodySum ? 1 : 0);
        EXPECT_EQ(lines.back(), c.FlagSet ? kFlagSet : "Готово.");
        if (!c.FlagSet) {
            EXPECT_TRUE(IsControllerImageValid(ImageFromFile(ReadBytes(p), c.T).data(), c.T));
        }
    }
    EXPECT_STREQ(FileStateKey(TFileState::FixNeededBodySum), "fix-needed-body-sum");

    // The batch's way says it too.
    TBytes image = MakeControllerImage(900, 64);
    image[700] ^= 0x40;
    const fs::path p = Put("batch.t0", MakeControllerConfigFile(image));
    TRecorder log;
    EXPECT_EQ(FixInPlace(log, p), TFixOutcome::Written);
    EXPECT_EQ(log.Status(),
              (std::vector<std::string>{Opening(p), "Исправление конфигурации и сохранение в файл \"batch.t0\".",
                                        renewed, "Готово."}));
}

TEST_F(FileFixTest, DamagedFilesAreReported)
{
    const TBytes cfg = MakeControllerConfigFile(MakeControllerImage(900, 64));
    auto cfgWith = [&](auto change) {
        TBytes f = cfg;
        change(f);
        return f;
    };
    auto reseal = [](TBytes& f) {
        std::uint8_t* img = f.data() + 1024;
        const int L = img[0];
        const std::uint16_t s = Sum16(img, L - 2, 0);
        img[L - 2] = static_cast<std::uint8_t>(s);
        img[L - 1] = static_cast<std::uint8_t>(s >> 8);
    };
    TBytes prjHuge = MakeControllerProjectFile(200);
    prjHuge[0] = prjHuge[1] = prjHuge[2] = 0xFF;
    prjHuge[3] = 0x7F; // N + 2 overflows 32 bits
    SetCrc16(prjHuge.data(), static_cast<int>(prjHuge.size()));
    TBytes prjMagic = MakeControllerProjectFile(200);
    prjMagic[4] = 'T';
    SetCrc16(prjMagic.data(), static_cast<int>(prjMagic.size()));
    TBytes grwLong = MakeSignalProjectFile("GRW", false, 64);
    grwLong[3] = 65;
    SetCrc16(grwLong.data(), 64);
    TBytes g0Short = MakeSignalConfigFile(64, "GRWs", false, 64 + 1);
    g0Short[0] = 6; // record too short to hold its flag byte
    SetSum8(g0Short.data(), 6);

    TBytes g0Exact = MakeSignalImage(64, "GRWs", false, 65);
    g0Exact.resize(64); // no byte behind the record

    struct Case {
        const char* name;
        TBytes data;
        const std::string& line;
    };
    const Case cases[] = {
        {"short.t0", TBytes(cfg.begin(), cfg.begin() + 1059), kDamagedCfg},
        {"empty.t0", TBytes(), kDamagedCfg},
        {"hdrsum.t0", cfgWith([](TBytes& f) { f[1024 + 10] ^= 1; }), kDamagedCfg},
        {"L-beyond.t0", cfgWith([&](TBytes& f) {
             f[1024] = 255;
             f.resize(1024 + 200);
         }),
         kDamagedCfg},
        {"T-beyond.t0", cfgWith([&](TBytes& f) {
             f[1024 + 5] = 0x01;
             f[1024 + 6] = 0x08;
             reseal(f);
         }),
         kDamagedCfg},
        {"L-short.t0", cfgWith([&](TBytes& f) {
             f[1024] = 37;
             reseal(f);
         }),
         kDamagedCfg},
        {"T-short.t0", cfgWith([&](TBytes& f) {
             f[1024 + 5] = 65;
             f[1024 + 6] = 0;
             reseal(f);
         }),
         kDamagedCfg},
        {"crc.tkv", cfgWith([](TBytes& f) { f.resize(300); }), kDamagedPrj},
        {"tiny.tkv", TBytes(36, 0), kDamagedPrj},
        {"huge-n.tkv", prjHuge, kDamagedPrj},
        {"magic.tkv", prjMagic, kDamagedPrj},
        {"short.g0", g0Short, kDamagedSig},
        {"exact.g0", g0Exact, kDamagedSig},
        {"long-w.grw", grwLong, kDamagedSig},
        {"tiny.grw", TBytes(11, 0), kDamagedSig},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rec = TRecorder();
        const fs::path p = Put(c.name, c.data);
        EXPECT_EQ(Fix(p, true), TFixOutcome::Failed);
        EXPECT_EQ(rec.Status(), (std::vector<std::string>{Opening(p), c.line}));
        EXPECT_EQ(rec.errors, (std::vector<std::string>{"Файл \"" + std::string(c.name) +
                                                        "\" поврежден или имеет неверный формат."}));
        EXPECT_EQ(ReadBytes(p), c.data);
        EXPECT_FALSE(fs::exists(dir / (std::string(c.name) + ".backup")));
    }
    // The batch runs without error boxes.
    rec = TRecorder();
    EXPECT_NE(FixFile(rec.Ui(), dir / "short.t0", false, false, false), TFixOutcome::Written);
    EXPECT_TRUE(rec.errors.empty());
}

TEST_F(FileFixTest, ControllerProjectOption)
{
    const fs::path old = Put("old.tkv", MakeControllerProjectFile(100));
    EXPECT_EQ(Fix(old, true), TFixOutcome::NothingToDo);
    EXPECT_EQ(rec.Status(), (std::vector<std::string>{Opening(old), kNoOption}));
    EXPECT_EQ(ReadBytes(old), MakeControllerProjectFile(100));
    EXPECT_FALSE(fs::exists(dir / "old.tkv.backup"));

    // Negative record lengths pass the length test and have no option either.
    TBytes negative = MakeControllerProjectFile(100);
    negative[3] = 0x80;
    SetCrc16(negative.data(), static_cast<int>(negative.size()));
    EXPECT_EQ(Fix(Put("neg.tkv", negative)), TFixOutcome::NothingToDo);

    rec = TRecorder();
    const fs::path fresh = Put("new.tkv", MakeControllerProjectFile(101));
    EXPECT_EQ(Fix(fresh), TFixOutcome::Written);
    EXPECT_EQ(ReadBytes(fresh)[98] & 0x20, 0x20);
}

TEST_F(FileFixTest, BackupCopy)
{
    const TBytes original = MakeSignalConfigFile(64, "GRWs");
    const fs::path p = Put("a.g0", original);
    WriteBytes(dir / "a.g0.backup", TBytes(5000, 0xAA)); // an older, longer copy
    EXPECT_EQ(Fix(p, true), TFixOutcome::Written);
    EXPECT_EQ(ReadBytes(dir / "a.g0.backup"), original);
    EXPECT_NE(ReadBytes(p), original);
    const auto lines = rec.Status();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "Создание резервной копии файла.");
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.g0", "a.g0.backup"}));
}

TEST_F(FileFixTest, SaveToNewLeavesSourceAndMakesNoBackup)
{
    const TBytes original = MakeControllerConfigFile(MakeControllerImage(1500, 64));
    const fs::path p = Put("Исходный.T1", original);
    rec.answer = PathToUtf8(dir / "новый.t1");
    EXPECT_EQ(Fix(p, true, true), TFixOutcome::Written);
    EXPECT_EQ(rec.lastFilter, "Конфигурация ТКВ-3 (*.t0;*.t1;*.t2)|*.t0;*.t1;*.t2");
    EXPECT_EQ(rec.lastExt, ".t1");
    EXPECT_EQ(ReadBytes(p), original);
    EXPECT_EQ(rec.Status().at(1), "Исправление конфигурации и сохранение в файл \"новый.t1\".");
    // The dialog opened beside the file with a name of its own; the log gives the new file's folder too.
    EXPECT_EQ(rec.lastStartDir, PathToUtf8(dir.Path()));
    EXPECT_EQ(rec.lastName, "Исходный_fixed.T1");
    EXPECT_EQ(rec.Status().at(2), "Исправленная конфигурация сохранена в новом файле \"" +
                                      PathToUtf8(dir / "новый.t1") + "\"; исходный файл не изменён.");
    EXPECT_EQ(rec.Status().back(), "Готово.");
    const TBytes written = ReadBytes(dir / "новый.t1");
    ASSERT_EQ(written.size(), original.size());
    EXPECT_TRUE(IsFlagSet(written.data() + 1024, ikController));
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"Исходный.T1", "новый.t1"}));

    struct FilterCase {
        const char* name;
        TBytes data;
        const char* filter;
        const char* ext;
    };
    const FilterCase filters[] = {
        {"p.TKV", MakeControllerProjectFile(200), "Проекты ТКВ-3 (*.tkv)|*.tkv", ".tkv"},
        {"s.G0", MakeSignalConfigFile(), "Конфигурация ГРВ, ДЛНМ и ФЯ-2 (*.g0)|*.g0", ".g0"},
        {"s.grw", MakeSignalProjectFile(), "Проекты ГРВ, ДЛНМ и ФЯ-2 (*.grw)|*.grw", ".grw"},
    };
    for (const FilterCase& f : filters) {
        rec = TRecorder();
        EXPECT_EQ(Fix(Put(f.name, f.data), false, true), TFixOutcome::Cancelled);
        EXPECT_EQ(rec.lastFilter, f.filter);
        EXPECT_EQ(rec.lastExt, f.ext);
    }
}

// The name offered for a new file lies beside the file, is not the file, its
// backup or a file already there.
TEST_F(FileFixTest, NewFileNameIsBesideTheFileAndFree)
{
    const fs::path p = Put("Перекрёсток 1.t0", TBytes(10, 0));
    EXPECT_EQ(NewFileNameFor(p), dir / "Перекрёсток 1_fixed.t0");
    Put("Перекрёсток 1_fixed.t0", TBytes(1, 0));
    Put("Перекрёсток 1_fixed_2.t0", TBytes(1, 0));
    EXPECT_EQ(NewFileNameFor(p), dir / "Перекрёсток 1_fixed_3.t0");
    EXPECT_EQ(NewFileNameFor(dir / "noext"), dir / "noext_fixed");
}

TEST_F(FileFixTest, CancelledDialogWritesNothing)
{
    const TBytes original = MakeSignalProjectFile();
    const fs::path p = Put("a.grw", original);
    EXPECT_NE(FixFile(rec.Ui(), p, true, true, true), TFixOutcome::Written);
    EXPECT_EQ(rec.dialogCalls, 1);
    EXPECT_EQ(rec.Status().back(), "Сохранение в файл отменено.");
    EXPECT_EQ(ReadBytes(p), original);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.grw"});

    // Without a dialog there is nowhere to save: the same as a cancel.
    TRecorder noDialog;
    EXPECT_EQ(FixFile(TFixUi{noDialog, nullptr, nullptr}, p, false, true, true), TFixOutcome::Cancelled);
}

TEST_F(FileFixTest, UnreadableFile)
{
    const fs::path missing = dir / "нет.t0";
    EXPECT_EQ(Fix(missing), TFixOutcome::Failed);
    EXPECT_EQ(rec.Status(), (std::vector<std::string>{Opening(missing), "Ошибка при открытии: файл не найден"}));
    EXPECT_EQ(rec.errors, std::vector<std::string>{"файл не найден"});

    rec = TRecorder();
    fs::create_directory(dir / "папка.t0");
    EXPECT_EQ(Fix(dir / "папка.t0"), TFixOutcome::Failed);
    EXPECT_EQ(rec.Status().at(1), "Ошибка при открытии: это папка, а не файл");

    if (::geteuid() != 0) {
        rec = TRecorder();
        const fs::path locked = Put("locked.g0", MakeSignalConfigFile());
        fs::permissions(locked, fs::perms::none);
        EXPECT_EQ(Fix(locked), TFixOutcome::Failed);
        EXPECT_EQ(rec.Status().at(1), "Ошибка при открытии: нет доступа");
    }
}

// A failed write throws with the file's name and leaves the old file whole.
TEST_F(FileFixTest, WriteFailuresThrowAndKeepFiles)
{
    const TBytes original = MakeSignalConfigFile();
    const fs::path p = Put("a.g0", original);

    // The backup cannot be made: the source is not touched.
    fs::create_directory(dir / "a.g0.backup");
    try {
        Fix(p, true);
        FAIL() << "no error";
    } catch (const EFileWriteError& e) {
        EXPECT_NE(std::string(e.what()).find("a.g0.backup"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadBytes(p), original);
    fs::remove(dir / "a.g0.backup");

    // A new file in a folder that does not exist.
    rec.answer = PathToUtf8(dir / "нет" / "b.g0");
    try {
        Fix(p, false, true);
        FAIL() << "no error";
    } catch (const EFileWriteError& e) {
        EXPECT_EQ(std::string(e.what()), "Ошибка при записи файла \"b.g0\": файл не найден");
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.g0"});

    if (::geteuid() != 0) {
        // A read-only file is not replaced although its folder would allow it.
        fs::permissions(p, fs::perms::owner_read);
        EXPECT_THROW(Fix(p), EFileWriteError);
        EXPECT_EQ(ReadBytes(p), original);
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"a.g0"});
    }
}

TEST(WriteFileAtomically, ReplacesKeepingPermissionsAndLinks)
{
    TScratchDir dir;
    const fs::path target = dir / "цель.t0";
    WriteBytes(target, TBytes(3000, 1));
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const TBytes data(100, 7);
    WriteFileAtomically(target, data.data(), data.size());
    EXPECT_EQ(ReadBytes(target), data);
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // Through a symbolic link the file it points to is replaced, the link stays.
    const fs::path link = dir / "ссылка.t0";
    fs::create_symlink(target, link);
    const TBytes other(10, 9);
    WriteFileAtomically(link, other.data(), other.size());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadBytes(target), other);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"ссылка.t0", "цель.t0"}));
}

#ifndef _WIN32
// POSIX file system behaviour; tests/win32 checks the Windows side.

namespace {

// A recorder that acts when a given status line is written: the fix is then
// between reading the file and writing it.
struct TActingRecorder : TRecorder {
    std::string When;
    std::function<void()> Act;
    void AddStatus(const std::string& text) override
    {
        TRecorder::AddStatus(text);
        if (text == When && Act) Act();
    }
};

} // namespace

// The name is given to another file between reading and writing: the fixed
// bytes must not land on that file.
TEST(FileFixSafety, NameSwappedAfterReadingIsNotWritten)
{
    TScratchDir dir;
    const TBytes original = MakeSignalConfigFile(64, "GRWs");
    const TBytes others(3000, 0x5A);
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "link" : "file");
        const std::string name = link ? "link" : "file";
        const fs::path p = dir / (name + ".g0"), other = dir / (name + "-other.bin");
        WriteBytes(p, original);
        WriteBytes(other, others);
        TActingRecorder rec;
        rec.When = "Создание резервной копии файла.";
        rec.Act = [&] {
            fs::remove(p);
            if (link)
                fs::create_symlink(other, p);
            else
                WriteBytes(p, others); // another file under the same name
        };
        try {
            FixFile(rec.Ui(), p, true, false, false);
            FAIL() << "written";
        } catch (const EFileWriteError& e) {
            EXPECT_NE(std::string(e.what()).find("после чтения под этим именем оказался другой файл"),
                      std::string::npos)
                << e.what();
            EXPECT_FALSE(e.MediumFailure());
        }
        EXPECT_EQ(ReadBytes(other), others);
        EXPECT_EQ(ReadBytes(p), others);
        EXPECT_EQ(ReadBytes(fs::path(p.string() + ".backup")), original);
    }
    for (const auto& name : dir.Entries()) EXPECT_FALSE(IsTempFileName(name)) << name;
}

// A staged fix leaves the original as it was, and names nothing but its own
// temporary file, until Put: then the new bytes take its name and the
// original becomes the backup (an older backup included, in the file's turn);
// dropped instead, it leaves nothing behind; and a name that changed hands or
// a file that changed meanwhile is not written.
TEST(FileFixSafety, StagedFixTouchesTheOriginalOnlyWhenPut)
{
    TScratchDir dir;
    const TBytes original = MakeSignalConfigFile(64, "GRWs");
    auto temps = [&] {
        int n = 0;
        for (const auto& name : dir.Entries()) n += IsTempFileName(name);
        return n;
    };
    auto backupOf = [](const fs::path& File) { return fs::path(File.string() + ".backup"); };
    TDeferredFlush flush;
    TRecorder rec;

    const fs::path put = dir / "put.g0";
    WriteBytes(put, original);
    fs::permissions(put, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    {
        TStagedFix fix = StageFix(rec, put, true, flush);
        ASSERT_EQ(fix.Outcome, TFixOutcome::Written);
        EXPECT_EQ(fix.Next, TStagedFix::TNext::Put);
        EXPECT_EQ(fix.State, TFileState::FixNeeded);
        EXPECT_EQ(ReadBytes(put), original);
        EXPECT_FALSE(fs::exists(backupOf(put)));
        EXPECT_EQ(temps(), 1);
        EXPECT_FALSE(flush.FlushNow());
        fix.Put();
        EXPECT_EQ(temps(), 0);
        EXPECT_EQ(ReadBytes(backupOf(put)), original);
        std::string reason;
        EXPECT_EQ(CheckFile(put, reason), TFileState::FlagSet);
        EXPECT_EQ(fs::status(put).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // Its closing lines come only when told.
        EXPECT_EQ(rec.Status().back(), "Создание резервной копии файла.");
        fix.Tell(rec);
        EXPECT_EQ(rec.Status().back(), "Готово.");
    }

    // Dropped, with or without a backup, it leaves nothing.
    for (const bool backup : {false, true}) {
        SCOPED_TRACE(backup ? "with backup" : "without backup");
        const fs::path dropped = dir / (backup ? "dropped-b.g0" : "dropped.g0");
        WriteBytes(dropped, original);
        {
            TStagedFix fix = StageFix(rec, dropped, backup, flush);
            ASSERT_EQ(fix.Outcome, TFixOutcome::Written);
        }
        EXPECT_EQ(temps(), 0);
        EXPECT_FALSE(fs::exists(backupOf(dropped)));
        EXPECT_EQ(ReadBytes(dropped), original);
    }

    // An older backup is replaced in the file's turn, not before.
    const fs::path older = dir / "older.g0";
    WriteBytes(older, original);
    WriteBytes(backupOf(older), TBytes(5, 1));
    {
        TStagedFix fix = StageFix(rec, older, true, flush);
        EXPECT_EQ(ReadBytes(backupOf(older)), TBytes(5, 1));
        fix.Put();
        EXPECT_EQ(temps(), 0);
    }
    EXPECT_EQ(ReadBytes(backupOf(older)), original);
    EXPECT_NE(ReadBytes(older), original);

    const TBytes others(3000, 0x5A);
    for (const bool backup : {false, true})
        for (const bool inPlace : {false, true}) {
            SCOPED_TRACE(std::string(backup ? "with backup, " : "without backup, ") +
                         (inPlace ? "changed in place" : "another file"));
            const fs::path swapped =
                dir / ((backup ? "b-" : "") + std::string(inPlace ? "changed" : "swapped") + ".g0");
            WriteBytes(swapped, original);
            {
                TStagedFix fix = StageFix(rec, swapped, backup, flush);
                // Another file under the same name (the system may give it the freed index), or new bytes in the old
                // one.
                if (!inPlace) fs::remove(swapped);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                WriteBytes(swapped, others);
                try {
                    fix.Put();
                    FAIL() << "written";
                } catch (const EFileWriteError& e) {
                    const std::string text = e.what();
                    EXPECT_TRUE(text.find("после чтения под этим именем оказался другой файл") != std::string::npos ||
                                text.find("после чтения файл изменён или заменён другим") != std::string::npos)
                        << text;
                }
            }
            EXPECT_EQ(ReadBytes(swapped), others);
            EXPECT_FALSE(fs::exists(backupOf(swapped)));
            EXPECT_EQ(temps(), 0);
        }
    EXPECT_FALSE(flush.Finish());
}

// Other names of a file keep the old bytes when it is replaced: the log says
// so, except for the backup, which is such a name on purpose.
TEST(FileFixSafety, OtherHardLinksAreMentioned)
{
    TScratchDir dir;
    const TBytes original = MakeSignalProjectFile();
    const std::string note = "У файла есть и другие имена (жёсткие ссылки): под ними останется прежнее содержимое.";

    const fs::path p = dir / "a.grw";
    WriteBytes(p, original);
    fs::create_hard_link(p, dir / "второе имя.grw");
    TRecorder rec;
    ASSERT_EQ(FixFile(rec.Ui(), p, false, false, false), TFixOutcome::Written);
    EXPECT_EQ(rec.Status(),
              (std::vector<std::string>{"Открытие файла \"" + PathToUtf8(p) + "\".",
                                        "Исправление конфигурации и сохранение в файл \"a.grw\".", note, "Готово."}));
    EXPECT_EQ(ReadBytes(dir / "второе имя.grw"), original);

    // A backup left as a second name by an interrupted run is no surprise.
    const fs::path q = dir / "b.grw";
    WriteBytes(q, original);
    fs::create_hard_link(q, dir / "b.grw.backup");
    TRecorder quiet;
    ASSERT_EQ(FixFile(quiet.Ui(), q, true, false, false), TFixOutcome::Written);
    EXPECT_EQ(std::count(quiet.lines.begin(), quiet.lines.end(), note), 0);
    EXPECT_EQ(ReadBytes(dir / "b.grw.backup"), original);
}

// Extended attributes (here a user attribute; access lists and labels travel
// the same way) stay with the replaced file.
TEST(FileFixSafety, ExtendedAttributesAreKept)
{
    TScratchDir dir;
    const fs::path p = dir / "a.t0";
    WriteBytes(p, MakeControllerConfigFile(MakeControllerImage(900, 64)));
    const std::string value = "Перекрёсток 1";
    if (::setxattr(p.c_str(), "user.tkv.note", value.data(), value.size(), 0) != 0)
        GTEST_SKIP() << "no user attributes on this file system";
    TRecorder rec;
    ASSERT_EQ(FixFile(rec.Ui(), p, true, false, false), TFixOutcome::Written);
    char back[64] = {};
    const ssize_t n = ::getxattr(p.c_str(), "user.tkv.note", back, sizeof back);
    EXPECT_EQ(std::string(back, n > 0 ? std::size_t(n) : 0), value);
}

// Names with line breaks or bytes that are not UTF-8 are shown escaped, so
// every status line stays one line.
TEST(FileFixSafety, OddNamesAreShownEscaped)
{
    EXPECT_EQ(DisplayName(fs::path("/a/b\nc.t0")), "/a/b\\nc.t0");
    EXPECT_EQ(DisplayName(fs::path(std::string("x\xFF\xC3(y\x7F.g0"))), "x\\xFF\\xC3(y\\x7F.g0");
    EXPECT_EQ(DisplayName(PathFromUtf8("Перекрёсток\t1.t0")), "Перекрёсток\\t1.t0");
    EXPECT_EQ(DisplayFileName(fs::path("/dir\n/ok.tkv")), "ok.tkv");

    TScratchDir dir;
    const fs::path p = dir.Path() / "два\nимени.g0";
    WriteBytes(p, MakeSignalConfigFile());
    TRecorder rec;
    ASSERT_EQ(FixFile(rec.Ui(), p, false, false, false), TFixOutcome::Written);
    for (const auto& line : rec.Status()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(rec.Status().at(1), "Исправление конфигурации и сохранение в файл \"два\\nимени.g0\".");
}

// Every error a user can meet has a Russian text of its own, and only the
// medium's failures stop a batch.
TEST(FileFixSafety, SystemErrorsHaveRussianTexts)
{
    for (int error : {ENOENT,    EACCES, EPERM,  EISDIR, ENOSPC, EDQUOT,     EROFS,  EBUSY,    ETXTBSY,   ENAMETOOLONG,
                      EIO,       EMFILE, ENFILE, EFBIG,  ELOOP,  ENXIO,      ENODEV, EXDEV,    EMLINK,    EEXIST,
                      ENOTEMPTY, EINVAL, ENOMEM, EAGAIN, EINTR,  EOPNOTSUPP, ESTALE, ENOTCONN, ETIMEDOUT, EUCLEAN})
        EXPECT_EQ(ErrnoText(error).find("системная ошибка"), std::string::npos) << error;
    EXPECT_EQ(ErrnoText(ELOOP), "символьные ссылки образуют петлю или их слишком много");
    for (int error : {ENOSPC, EDQUOT, EROFS, EIO}) EXPECT_TRUE(IsMediumErrno(error)) << error;
    for (int error : {ENOENT, EACCES, ENAMETOOLONG, EISDIR, ELOOP, EEXIST}) EXPECT_FALSE(IsMediumErrno(error)) << error;
}

// A read first asks the system not to note the access in the file, which
// only its owner may ask: another owner's readable file is read all the same.
TEST(FileFixSafety, ReadableFilesOfOtherOwnersAreRead)
{
    const auto readsOthers = [] {
        TSourceFile file;
        std::vector<std::uint8_t> data;
        std::string error;
        return file.Read("/etc/passwd", kMaxFixableFileSize, data, error) == TReadResult::Ok && !data.empty();
    };
    if (::geteuid() != 0) {
        struct stat st {};
        ASSERT_EQ(::stat("/etc/passwd", &st), 0);
        ASSERT_NE(st.st_uid, ::geteuid());
        EXPECT_TRUE(readsOthers());
        return;
    }
    // Root may ask it of any file: the reading runs as nobody.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        ::_exit(readsOthers() ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "running as root and cannot drop to nobody";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A root:staff 0664 file fixed by a member of staff (not root): the new file
// is that user's, as only the administrator gives files away, but it keeps
// its group and permissions, and the log says that the owner changed.
TEST(FileFixSafety, AnOwnerThatCannotBeKeptIsSaid)
{
    if (::geteuid() != 0) GTEST_SKIP() << "making a file of another owner takes the administrator";
    TScratchDir dir;
    fs::permissions(dir.Path(), fs::perms::all);
    const fs::path p = dir / "a.t0";
    WriteBytes(p, MakeControllerConfigFile(MakeControllerImage(900, 64)));
    ASSERT_EQ(::chown(p.c_str(), 0, 50), 0);
    ASSERT_EQ(::chmod(p.c_str(), 0664), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const gid_t staff[] = {50};
        if (::setgroups(1, staff) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        TRecorder rec;
        try {
            if (FixFile(rec.Ui(), p, false, false, false) != TFixOutcome::Written) ::_exit(3);
        } catch (...) {
            ::_exit(4);
        }
        const auto lines = rec.Status();
        const auto said = [&](const std::string& Line) { return std::count(lines.begin(), lines.end(), Line) == 1; };
        ::_exit(said("Владелец файла не сохранён: файл теперь принадлежит пользователю, который его исправил.") &&
                        !said("Группа файла не сохранена: файл теперь в группе пользователя, который его исправил.") &&
                        lines.back() == "Готово."
                    ? 0
                    : 5);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot become another user here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 50u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    std::string reason;
    EXPECT_EQ(CheckFile(p, reason), TFileState::FlagSet);
}

#endif
