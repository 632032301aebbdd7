#pragma once
// The record of every fix: one line per file or device fixed (or tried), kept
// beside the settings as a CSV file that spreadsheet programs open as they are
// set up in a Russian locale (UTF-8 with a byte-order mark, ";" between fields,
// every field quoted). Each line (or a batch's held lines) reaches the file
// in one append, so two programs writing at once never mix their lines. A
// record that cannot be written never stops a fix: the caller says so once in
// the log and goes on.
#include "base/UiSinks.h"
#include "formats/FileCheck.h"
#include "formats/FileFix.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

namespace tkv {

enum class TRecordKind { File, Device };

enum class TRecordResult {
    Fixed,               // written (a file) or written and confirmed (a device)
    Verified,            // a device: written and read back equal
    AlreadySet,          // the flag was set and the image intact
    NoOption,            // a project or device without the option
    Damaged,             // sums or layout do not hold
    Failed,              // could not read, write or talk to the device
    Interrupted,         // a device write stopped half way
    FinishedInterrupted, // a device write that an earlier run left half way, now done
    Cancelled,           // the user cancelled the save of the previous configuration; nothing written
    Stopped,             // the user stopped the run before anything was written
};

struct TRecordEntry {
    TRecordKind Kind = TRecordKind::File;
    // A file's full name, or the port with device type and memory size.
    std::string What;
    TRecordResult Result = TRecordResult::Fixed;
    // The file that keeps the configuration as it was, where one was saved.
    std::string PreviousFile;
};

inline constexpr const char* kRecordFileName = "tkv_stime_record.csv";
// Past this size the record starts anew; one older file is kept.
inline constexpr std::uintmax_t kRecordRotateSize = 10u * 1024 * 1024;

// One line of the record (with its CRLF), the time as ISO 8601 with the
// local offset ("2026-03-29T02:15:00+03:00").
std::string RecordLine(const TRecordEntry& Entry, std::chrono::system_clock::time_point When);
// "a;b" -> "\"a;b\"", inner quotes doubled.
std::string CsvField(const std::string& Text);
std::string IsoLocalTime(std::chrono::system_clock::time_point When);

class TFixRecord {
public:
    // File: where the record lives; by default beside the settings.
    explicit TFixRecord(std::filesystem::path File = {}, std::uintmax_t RotateSize = kRecordRotateSize);

    // Appends one line. False, with a short Russian reason in ErrorText, when
    // it could not be written.
    bool Append(const TRecordEntry& Entry, std::string& ErrorText,
                std::chrono::system_clock::time_point When = std::chrono::system_clock::now());

    // Appends; the first time a write fails, one line in Log says so.
    void Add(const TRecordEntry& Entry, IStatusLog& Log);
    // Between Hold and Release, Add keeps its lines, and Release appends them
    // all at once (a batch's chunk of files, told together).
    void Hold();
    void Release(IStatusLog& Log);
    // Names the record's file in Log once, when something was recorded (the
    // window does so at the end of each run).
    void NameInLog(IStatusLog& Log, bool EvenBeforeUse = false);

    // Worked out at first use, so it follows the settings folders of that moment.
    const std::filesystem::path& File() const;
    // The older file kept by rotation.
    std::filesystem::path OlderFile() const;

private:
    bool AppendBytes(const std::string& Lines, std::string& ErrorText);
    void AddBytes(const std::string& Lines, IStatusLog& Log);

    mutable std::filesystem::path FFile;
    std::uintmax_t FRotateSize;
    bool FUsed = false;
    bool FNamed = false;
    bool FFailureReported = false;
    bool FHolding = false;
    std::string FHeld;
    std::time_t FHeldSecond = -1; // and its time as the held lines give it
    std::string FHeldTime;
};

// What a file fix comes to in the record; false when nothing was carried out
// (the save dialog was cancelled).
bool RecordResultOf(TFixOutcome Outcome, TFileState State, TRecordResult& Result);

// Records a file fix in Record (when given) under the file's full name.
// Written: where the fix went into a new file, that file is the one fixed, and
// FileName, left as it was, keeps the configuration as it was.
void RecordFileFix(TFixRecord* Record, IStatusLog& Log, const std::filesystem::path& FileName, TFixOutcome Outcome,
                   TFileState State, const std::filesystem::path& Written = {});

} // namespace tkv
