/*
 * Checks the CSV record of fixes from its smallest part up: the quoting of one field, the time
 * stamp, a whole row, and then the file that TFixRecord writes. The file tests write through a
 * record in a temporary folder of their own, read the bytes back and split them into rows with
 * Lines. TLog catches what the record tells the user: Append hands a failure back as false with a
 * text, while Add turns it into a log line. The tests share no state except the process's TZ
 * variable, which the time test changes and then puts back.
 */
#include "logic/FixRecord.h"

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <thread>

using namespace tkv;
using namespace tkv::test;

namespace {

const std::string kBom = "\xEF\xBB\xBF";

struct TLog final : IStatusLog {
    std::vector<std::string> lines;
    void AddStatus(const std::string& t) override { lines.push_back(t); }
    void Append(const std::string& t) override { lines.push_back(t); }
};

// Splits at CRLF only, so a bare line feed stays inside its row. A tail without CRLF gets a marker
// that makes comparisons fail: "a\r\nb" gives "a" and "b<no CRLF>". Text ending in CRLF yields no
// extra empty row, since the loop stops at its end.
std::vector<std::string> Lines(const std::string& Text)
{
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < Text.size()) {
        const auto end = Text.find("\r\n", at);
        if (end == std::string::npos) {
            out.push_back(Text.substr(at) + "<no CRLF>");
            break;
        }
        out.push_back(Text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

} // namespace

TEST(FixRecord, FieldsAreQuotedForSpreadsheets)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "\"\""},
        {"/srv/a.t0", "\"/srv/a.t0\""},
        {"a;b", "\"a;b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"Перекрёсток 1.t0", "\"Перекрёсток 1.t0\""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(CsvField(in), out) << in;

    TRecordEntry e{TRecordKind::Device, "COM5; ТКВ-3, 2048 байт", TRecordResult::Verified, "/home/u/old.t0"};
    const auto when = std::chrono::system_clock::from_time_t(0);
    const std::string line = RecordLine(e, when);
    // The time depends on the machine's zone, so the comparison starts at the first semicolon,
    // right after it. The semicolon inside the device text must survive within its quotes instead
    // of starting a new column.
    EXPECT_EQ(line.substr(line.find(';')), ";\"устройство\";\"COM5; ТКВ-3, 2048 байт\";\"исправлено и проверено\";"
                                           "\"/home/u/old.t0\"\r\n");
}

#ifndef _WIN32
TEST(FixRecord, TimeCarriesTheLocalOffset)
{
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer that getenv returned. Afterwards the
    // pointer serves only to tell an unset TZ from an empty one.
    const std::string saved = old ? old : "";
    // 2026-03-29 00:30:00 UTC.
    const auto when = std::chrono::system_clock::from_time_t(1774744200);
    // POSIX zone strings count the offset westward, so their sign is the reverse of the ISO one:
    // "MSK-3" is +03:00, and "NST3:30" puts 00:30 back to 21:00 of the day before. The half-hour
    // zones show that minutes of the offset are kept, also when it is negative.
    const std::pair<const char*, const char*> cases[] = {
        {"UTC0", "2026-03-29T00:30:00+00:00"},
        {"MSK-3", "2026-03-29T03:30:00+03:00"},
        {"IST-5:30", "2026-03-29T06:00:00+05:30"},
        {"NST3:30", "2026-03-28T21:00:00-03:30"},
        // Central European: summer time began at 01:00 UTC that day, not yet here.
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2026-03-29T01:30:00+01:00"},
    };
    for (const auto& [tz, text] : cases) {
        setenv("TZ", tz, 1);
        tzset();
        EXPECT_EQ(IsoLocalTime(when), text) << tz;
    }
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    // 01:30 UTC lies past the change at 01:00 UTC, so the offset is now two hours. One hour of
    // real time moves the local clock from 01:30 to 03:30, which shows that the offset is taken
    // for the given moment.
    EXPECT_EQ(IsoLocalTime(when + std::chrono::hours(1)), "2026-03-29T03:30:00+02:00");
    // An empty TZ is not the same as none, so an unset variable is unset again. The checks above
    // are EXPECT, not ASSERT, so a failed one still reaches this restoring step.
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
#endif

TEST(FixRecord, NewFileGetsMarkAndHeaderOnce)
{
    TTempDir dir;
    // Nothing here creates "sub", so the record has to make its own folder.
    TFixRecord record(dir.Path() / "sub" / kRecordFileName);
    std::string error;
    ASSERT_TRUE(record.Append({TRecordKind::File, "/a.t0", TRecordResult::Fixed, ""}, error)) << error;
    ASSERT_TRUE(record.Append({TRecordKind::File, "/b.g0", TRecordResult::Damaged, ""}, error)) << error;
    const std::string text = ReadText(record.File());
    ASSERT_EQ(text.substr(0, 3), kBom);
    const auto lines = Lines(text.substr(3));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "\"Время\";\"Вид\";\"Что\";\"Итог\";\"Прежняя конфигурация\"");
    EXPECT_NE(lines[1].find(";\"файл\";\"/a.t0\";\"исправлено\";\"\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(";\"файл\";\"/b.g0\";\"повреждено\";\"\""), std::string::npos) << lines[2];
}

TEST(FixRecord, RotatesPastItsSizeKeepingOneOlderFile)
{
    TTempDir dir;
    // The limit is 300 bytes. Mark and header take about 90 and a row here about 70, so some three
    // rows fill a file, and twelve rows rotate it often enough to push /f0 out of the older file
    // too.
    TFixRecord record(dir.Path() / kRecordFileName, 300);
    std::string error;
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(record.Append({TRecordKind::File, "/f" + std::to_string(i), TRecordResult::Fixed, ""}, error));
    const std::string current = ReadText(record.File());
    const std::string older = ReadText(record.OlderFile());
    EXPECT_EQ(current.substr(0, 3), kBom);
    EXPECT_EQ(older.substr(0, 3), kBom);
    // A file may pass the limit by the row that crosses it; 120 bytes leave room for one such row.
    EXPECT_LE(current.size(), 300u + 120u);
    EXPECT_NE(current.find("/f11"), std::string::npos);
    // Only one older file: the first lines are gone for good.
    EXPECT_EQ(older.find("/f0\""), std::string::npos);
    EXPECT_EQ(current.find("/f0\""), std::string::npos);
}

TEST(FixRecord, ConcurrentWritersNeverMixLines)
{
    TTempDir dir;
    const auto file = dir.Path() / kRecordFileName;
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            // Each thread has its own TFixRecord on the same path, so a lock held inside one
            // object would not keep the rows apart, nor keep the header from being written twice.
            TFixRecord record(file);
            std::string error;
            const std::string what = std::string(200, static_cast<char>('a' + w));
            for (int i = 0; i < 200; ++i) record.Append({TRecordKind::File, what, TRecordResult::Fixed, ""}, error);
        });
    }
    for (auto& t : writers) t.join();
    const auto lines = Lines(ReadText(file).substr(3));
    // One header and 4 * 200 rows. Results of Append are ignored above, so a lost row shows up
    // here. The count also needs a default size limit above the roughly 215 KB written, or
    // rotation would carry rows away.
    ASSERT_EQ(lines.size(), 801u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        // Steps over the first ;" (before the kind) to the second, which opens the name; adding 2
        // lands on its first letter. The 200 letters from there must all be the same, as each
        // writer uses one letter.
        const auto open = lines[i].find(";\"", lines[i].find(";\"") + 2) + 2;
        const std::string what = lines[i].substr(open, 200);
        ASSERT_EQ(what, std::string(200, what[0])) << "line " << i;
        ASSERT_EQ(lines[i].substr(open + 200), "\";\"исправлено\";\"\"") << "line " << i;
    }
}

TEST(FixRecord, AFailureIsSaidOnceAndNeverStopsTheCaller)
{
    TTempDir dir;
    // A file where the record's folder should be.
    WriteText(dir.Path() / "blocked", "x");
    TFixRecord record(dir.Path() / "blocked" / kRecordFileName);
    std::string error;
    EXPECT_FALSE(record.Append({TRecordKind::File, "/a.t0", TRecordResult::Fixed, ""}, error));
    EXPECT_FALSE(error.empty());

    TLog log;
    // Two failed Adds give one line and two NameInLog calls give one more, hence two in all. The
    // failed Append above went to its caller only and did not use up the single report. The file
    // is named even though no row reached it, since adding was tried.
    record.Add({TRecordKind::File, "/a.t0", TRecordResult::Fixed, ""}, log);
    record.Add({TRecordKind::File, "/b.t0", TRecordResult::Fixed, ""}, log);
    record.NameInLog(log);
    record.NameInLog(log);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].rfind("Не удалось дописать журнал исправлений", 0), 0u) << log.lines[0];
    EXPECT_NE(log.lines[0].find(error), std::string::npos);
    EXPECT_EQ(log.lines[1], "Журнал исправлений: \"" + (dir.Path() / "blocked" / kRecordFileName).string() + "\".");

    TFixRecord good(dir.Path() / kRecordFileName);
    TLog quiet;
    good.Add({TRecordKind::File, "/a.t0", TRecordResult::Fixed, ""}, quiet);
    good.Add({TRecordKind::File, "/b.t0", TRecordResult::Fixed, ""}, quiet);
    EXPECT_TRUE(quiet.lines.empty());
    TFixRecord unused(dir.Path() / "other.csv");
    unused.NameInLog(quiet);
    EXPECT_TRUE(quiet.lines.empty()) << "nothing recorded, nothing to name";
}

#ifndef _WIN32
// A record that is a symbolic link is not written through: its lines would
// land in whatever file the link points to.
TEST(FixRecord, ARecordThatIsALinkIsNotWrittenThrough)
{
    TTempDir dir;
    WriteText(dir.Path() / "someone's.txt", "their text");
    std::filesystem::create_symlink(dir.Path() / "someone's.txt", dir.Path() / kRecordFileName);
    TFixRecord record(dir.Path() / kRecordFileName);
    TLog log;
    record.Add({TRecordKind::File, "/a.t0", TRecordResult::Fixed, ""}, log);
    EXPECT_EQ(ReadText(dir.Path() / "someone's.txt"), "their text");
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("это символьная ссылка"), std::string::npos) << log.lines[0];
}

// A fix into a new file leaves the file itself as it was: the record names
// the new file as the one fixed and the file as keeping the configuration as
// it was. Other outcomes name the file alone.
TEST(FixRecord, ANewFileIsTheOneFixedAndTheFileKeepsThePrevious)
{
    TTempDir dir;
    const auto file = dir.Path() / "a.t0", target = dir.Path() / "a_fixed.t0";
    const struct {
        TFixOutcome Outcome;
        TFileState State;
        std::filesystem::path Written;
        std::string Fields;
    } cases[] = {
        {TFixOutcome::Written, TFileState::FixNeeded, target,
         ";\"файл\";\"" + target.string() + "\";\"исправлено\";\"" + file.string() + "\""},
        {TFixOutcome::Written, TFileState::FixNeeded, file, ";\"файл\";\"" + file.string() + "\";\"исправлено\";\"\""},
        {TFixOutcome::Failed, TFileState::Unreadable, target, ";\"файл\";\"" + file.string() + "\";\"ошибка\";\"\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Fields);
        // Starts each case with a fresh file; otherwise rows of earlier cases would pile up and
        // the count of header plus one row would fail.
        std::filesystem::remove(dir.Path() / kRecordFileName);
        TFixRecord record(dir.Path() / kRecordFileName);
        TLog log;
        RecordFileFix(&record, log, file, c.Outcome, c.State, c.Written);
        const auto lines = Lines(ReadText(dir.Path() / kRecordFileName));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].substr(lines[1].find(';')), c.Fields);
    }
}

// Names that are not UTF-8, or hold a line break, are escaped as the log
// shows them: the record stays UTF-8 and one line per fix. (Built from narrow
// bytes, which Windows reads in its ANSI code page.)
TEST(FixRecord, NamesAreEscapedAsTheLogShowsThem)
{
    TTempDir dir;
    TFixRecord record(dir.Path() / kRecordFileName);
    TLog log;
    RecordFileFix(&record, log, std::filesystem::path("/data/x\xFF\ny.t0"), TFixOutcome::Written,
                  TFileState::FixNeeded);
    // 0xC3 opens a two-byte sequence that "(" cannot continue, so that byte alone is escaped and
    // the bracket stays. This goes through Add and the last field, so escaping must not depend on
    // RecordFileFix or on the name column.
    record.Add({TRecordKind::Device, "COM5", TRecordResult::Fixed, std::string("/prev\xC3(.t0")}, log);
    const auto lines = Lines(ReadText(dir.Path() / kRecordFileName));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("\"/data/x\\xFF\\ny.t0\""), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("\"/prev\\xC3(.t0\""), std::string::npos) << lines[2];
    EXPECT_TRUE(log.lines.empty());
}
#endif
