/*
 * Turns the outcome of each fix into a quoted, semicolon-separated line with a local time stamp
 * and appends it to a record file, which is moved aside once it has grown to the size limit. Add
 * normally writes at once; between Hold and Release the lines gather in memory and go out in a
 * single append. A failed append is reported to the log once per record object and does not stop
 * the fix. The time helpers work out the UTC offset themselves, from the local and UTC views of
 * one moment.
 */
#include "logic/FixRecord.h"

#include "base/Text.h"
#include "fsys/Append.h"
#include "fsys/Paths.h"
#include "logic/Messages.h"
#include "logic/Settings.h"

#include <cstdio>
#include <ctime>
#include <string_view>
#include <system_error>

namespace tkv {

namespace {

const char* ResultText(TRecordResult Result)
{
    switch (Result) {
    case TRecordResult::Fixed:
        return msg::kRecordFixed;
    case TRecordResult::Verified:
        return msg::kRecordVerified;
    case TRecordResult::AlreadySet:
        return msg::kRecordAlreadySet;
    case TRecordResult::NoOption:
        return msg::kRecordNoOption;
    case TRecordResult::Damaged:
        return msg::kRecordDamaged;
    case TRecordResult::Failed:
        return msg::kRecordFailed;
    case TRecordResult::Interrupted:
        return msg::kRecordInterrupted;
    case TRecordResult::FinishedInterrupted:
        return msg::kRecordFinishedInterrupted;
    case TRecordResult::Cancelled:
        return msg::kRecordCancelled;
    case TRecordResult::Stopped:
        return msg::kRecordStopped;
    }
    return "";
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(long long Y, unsigned M, unsigned D)
{
    // The year is counted from March, so January and February belong to the year before and a leap
    // day comes last. 1970-01-01 gives Y 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097
    // + 135080 - 719468 is 0.
    Y -= M <= 2;
    // Division truncates toward zero, so negative years are shifted first: -1 lands in era -1 with
    // yoe 399.
    const long long era = (Y >= 0 ? Y : Y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(Y - era * 400);
    // Days before the month, with March as 0: April gives 155 / 5 = 31, May 308 / 5 = 61.
    const unsigned doy = (153 * (M > 2 ? M - 3 : M + 9) + 2) / 5 + D - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Takes the fields at face value, with no time zone applied. Only the difference between two such
// results matters here, and counting whole dates keeps it right when local time and UTC fall on
// different days.
long long SecondsOf(const std::tm& T)
{
    return DaysFromCivil(T.tm_year + 1900LL, static_cast<unsigned>(T.tm_mon + 1), static_cast<unsigned>(T.tm_mday)) *
               86400 +
           T.tm_hour * 3600LL + T.tm_min * 60LL + T.tm_sec;
}

bool BrokenDown(std::time_t T, std::tm& Local, std::tm& Utc)
{
#ifdef _WIN32
    return localtime_s(&Local, &T) == 0 && gmtime_s(&Utc, &T) == 0;
#else
    return localtime_r(&T, &Local) != nullptr && gmtime_r(&T, &Utc) != nullptr;
#endif
}

} // namespace

// Returns an empty string when the time cannot be broken down; a record line then carries an empty
// time field.
std::string IsoLocalTime(std::chrono::system_clock::time_point When)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(When);
    std::tm local{}, utc{};
    if (!BrokenDown(t, local, utc)) return {};
    // The offset is what the local clock shows beyond UTC, daylight time included.
    const long long offset = (SecondsOf(local) - SecondsOf(utc)) / 60;
    // The sign is printed apart from the digits: -330 minutes becomes "-05:30", where dividing the
    // negative value would give the minutes a minus of their own.
    const long long a = offset < 0 ? -offset : offset;
    char text[64];
    // PreviousConfigName cuts the first ten characters off as the date, so the year, month and day
    // must stay in front.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld:%02lld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                  a / 60, a % 60);
    return text;
}

namespace {

// Names are escaped as the log shows them: the record stays UTF-8 and one line per fix.
void AppendCsvField(std::string& Out, std::string_view Text)
{
    // Quoting every field lets a semicolon stand inside one; a quote within the text is doubled,
    // so a"b becomes "a""b".
    Out += '"';
    for (char c : Text) {
        if (c == '"') Out += '"';
        Out += c;
    }
    Out += '"';
}

} // namespace

std::string CsvField(const std::string& Text)
{
    std::string out;
    AppendCsvField(out, Text);
    return out;
}

namespace {

void AppendRecordLine(std::string& Out, const TRecordEntry& Entry, std::string_view Time)
{
    const char* kind = Entry.Kind == TRecordKind::File ? msg::kRecordKindFile : msg::kRecordKindDevice;
    AppendCsvField(Out, Time);
    // Named strings, because the views in the list below only point into them and must not outlive
    // them.
    const std::string what = EscapedText(Entry.What), previous = EscapedText(Entry.PreviousFile);
    for (const std::string_view field : {std::string_view(kind), std::string_view(what),
                                         std::string_view(ResultText(Entry.Result)), std::string_view(previous)}) {
        Out += ';';
        AppendCsvField(Out, field);
    }
    Out += "\r\n";
}

} // namespace

std::string RecordLine(const TRecordEntry& Entry, std::chrono::system_clock::time_point When)
{
    std::string line;
    line.reserve(96 + Entry.What.size() + Entry.PreviousFile.size());
    AppendRecordLine(line, Entry, IsoLocalTime(When));
    return line;
}

TFixRecord::TFixRecord(std::filesystem::path File, std::uintmax_t RotateSize)
    : FFile(std::move(File)), FRotateSize(RotateSize)
{
}

// An empty name given to the constructor stands for the default file, looked up on first use and
// then kept.
const std::filesystem::path& TFixRecord::File() const
{
    if (FFile.empty()) FFile = ProgramDataFilePath(kRecordFileName);
    return FFile;
}

std::filesystem::path TFixRecord::OlderFile() const
{
    std::filesystem::path older = File();
    older.replace_extension(".old.csv");
    return older;
}

bool TFixRecord::Append(const TRecordEntry& Entry, std::string& ErrorText, std::chrono::system_clock::time_point When)
{
    return AppendBytes(RecordLine(Entry, When), ErrorText);
}

bool TFixRecord::AppendBytes(const std::string& Lines, std::string& ErrorText)
{
    // Called for its side effect: it fills FFile, which the lines below and the message in
    // AddBytes use directly.
    File();
    std::error_code ec;
    if (!FFile.parent_path().empty()) std::filesystem::create_directories(FFile.parent_path(), ec);
    // Rotation races with another writer at worst into two fresh files' worth
    // of headers; no line is lost, since a rename keeps the open file's lines.
    // A record that is not a file of its own (a link) is refused below, not moved.
    const bool regular = std::filesystem::is_regular_file(std::filesystem::symlink_status(FFile, ec));
    // A missing file is not regular either, so it counts as size 0 and nothing is rotated.
    const auto size = regular ? std::filesystem::file_size(FFile, ec) : 0;
    // The size is checked before the append, so a file can pass the limit by its last lines: with
    // a limit of 1000, 990 bytes plus 50 stay together and the next append rotates. One older file
    // is kept. Errors from the move are not looked at; the append decides the result.
    if (regular && !ec && size >= FRotateSize) {
        // Windows will not rename onto an existing file.
        std::filesystem::remove(OlderFile(), ec);
        std::filesystem::rename(FFile, OlderFile(), ec);
    }
    const std::string header = std::string("\xEF\xBB\xBF") + msg::kRecordHeader + "\r\n";
    const TFsError error = AppendToFile(FFile, header, Lines);
    if (error) ErrorText = FsErrorText(error);
    return !error;
}

void TFixRecord::Add(const TRecordEntry& Entry, IStatusLog& Log)
{
    FUsed = true;
    const auto now = std::chrono::system_clock::now();
    if (!FHolding) {
        AddBytes(RecordLine(Entry, now), Log);
        return;
    }
    // A batch's chunk records thousands of files a second: each second's time is worked out once.
    const std::time_t second = std::chrono::system_clock::to_time_t(now);
    if (second != FHeldSecond) {
        FHeldSecond = second;
        FHeldTime = IsoLocalTime(now);
    }
    AppendRecordLine(FHeld, Entry, FHeldTime);
}

void TFixRecord::AddBytes(const std::string& Lines, IStatusLog& Log)
{
    std::string error;
    // The append is tried on each call, even after an earlier failure; only the message is held
    // back.
    if (AppendBytes(Lines, error) || FFailureReported) return;
    FFailureReported = true;
    Log.AddStatus(FormatText(msg::kRecordFailedToWrite, DisplayName(FFile), error));
}

void TFixRecord::Hold()
{
    FHolding = true;
    // No current time equals -1, so the first held entry works out its time text afresh.
    FHeldSecond = -1;
}

// The held lines go out as one append, so rotation is considered once for the whole batch. They
// are dropped afterwards whatever the append returned.
void TFixRecord::Release(IStatusLog& Log)
{
    FHolding = false;
    if (!FHeld.empty()) AddBytes(FHeld, Log);
    FHeld.clear();
}

void TFixRecord::NameInLog(IStatusLog& Log, bool EvenBeforeUse)
{
    if (!(FUsed || EvenBeforeUse) || FNamed) return;
    FNamed = true;
    Log.AddStatus(FormatText(msg::kRecordNamed, PathToUtf8(File())));
}

// False means the outcome leaves no line, as with a cancelled fix; Result is then left unset and
// must not be read.
bool RecordResultOf(TFixOutcome Outcome, TFileState State, TRecordResult& Result)
{
    switch (Outcome) {
    case TFixOutcome::Written:
        Result = TRecordResult::Fixed;
        return true;
    case TFixOutcome::NothingToDo:
        Result = State == TFileState::NoOption ? TRecordResult::NoOption : TRecordResult::AlreadySet;
        return true;
    case TFixOutcome::Failed:
        // Damaged speaks of the file's contents; other failures, such as an unreadable file, are
        // recorded as Failed.
        Result = (State == TFileState::Damaged || State == TFileState::NotConfiguration) ? TRecordResult::Damaged
                                                                                         : TRecordResult::Failed;
        return true;
    case TFixOutcome::Cancelled:
        break;
    }
    return false;
}

void RecordFileFix(TFixRecord* Record, IStatusLog& Log, const std::filesystem::path& FileName, TFixOutcome Outcome,
                   TFileState State, const std::filesystem::path& Written)
{
    TRecordResult result;
    if (!Record || !RecordResultOf(Outcome, State, result)) return;
    const std::string file = DisplayName(FullPath(FileName));
    if (Outcome == TFixOutcome::Written && !Written.empty()) {
        const std::string target = DisplayName(FullPath(Written));
        // Both names are full paths, so a fix in place compares equal however the file was named.
        // A fix of a.t0 into a_fixed.t0 records the new file, with a.t0 as the previous one.
        if (target != file) {
            Record->Add({TRecordKind::File, target, result, file}, Log);
            return;
        }
    }
    Record->Add({TRecordKind::File, file, result, {}}, Log);
}

} // namespace tkv
