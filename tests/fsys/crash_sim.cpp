// The crash and failure simulation. A folder batch, and the fix of one file,
// run over a simulated disk that records every call. Then:
// - every state a power cut could leave is made from the record (what was
//   flushed is kept; of the name changes since, any first few, in order; of
//   the content written since, any part) and checked;
// - every call of each kind is failed in turn (EIO, ENOSPC, EACCES, EINTR, a
//   short write) and the run that meets it is checked.
// The rules: every file holds its original or its fixed bytes, every backup
// is an exact copy of an original (or absent), a file that holds its fixed
// bytes keeps its original in a backup when backups were asked for, nothing
// but our temporary files lies beside them, a file told fixed is fixed; and
// the next run ends exactly as an uninterrupted run does, leaving nothing
// stray. A failing case prints the command that replays it alone.
//
// Usage: tkv_crash_sim [--long] [--replay CASE] [--verbose]
//   (none)    the bounded set the test command runs: every state on every
//             file system played (a 50-file batch on Linux's, a 12-file one
//             elsewhere), every failure of a 12-file batch on Linux's, FAT and
//             Windows and every fourth elsewhere, with a count per file system
//   --long    every profile with the 50-file batch and a 120-file one, and
//             every failure of every call of the 50-file batch
#include "SimFileSystem.h"

#include "formats/Samples.h"
#include "fsys/FileSystem.h"
#include "fsys/Paths.h"
#include "logic/FixFile.h"
#include "logic/FolderBatch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

using namespace tkv;
using namespace tkv::sim;
namespace fs = std::filesystem;

namespace {

const char* gProgram = "tkv_crash_sim";
bool gVerbose = false;

// --- What is run ------------------------------------------------------------

struct TScenario {
    std::string Kind = "batch"; // "batch": a folder batch; "fix": the fix of one file
    const TProfile* Profile = &Profiles().front();
    bool Backup = true;
    int Files = 50;                   // batch: files in the tree
    std::string Variant = "in-place"; // fix: "in-place", "old-backup", "new-file", "over-file"

    std::string Id() const
    {
        std::string id = Kind + "/" + Profile->Name + "/" + (Backup ? "backup" : "no-backup") + "/";
        return id + (Kind == "batch" ? std::to_string(Files) : Variant);
    }
};

constexpr const char* kRoot = "/w";

std::string Text(const samples::TBytes& Bytes)
{
    return std::string(Bytes.begin(), Bytes.end());
}

// The tree of a batch: the four kinds in three folders and the root, with a
// file whose flag is set now and then, one damaged, one with an older backup,
// one with a second name outside the batch's kinds, and a link to one of them.
void BuildBatchTree(TSimFileSystem& Fs, int Files)
{
    for (int i = 0; i < Files; ++i) {
        const std::string folder = i % 4 == 3 ? std::string(kRoot) : std::string(kRoot) + "/d" + std::to_string(i % 3);
        const bool set = i % 10 == 9;
        const auto seed = static_cast<std::uint32_t>(i + 1);
        samples::TBytes bytes;
        std::string ext;
        switch (i % 4) {
        case 0:
            bytes = samples::MakeControllerConfigFile(samples::MakeControllerImage(900 + i, 64, 0, set, seed));
            ext = ".t0";
            break;
        case 1:
            bytes = samples::MakeSignalConfigFile(40 + i % 20, i % 8 == 1 ? "PEDs" : "GRWs", set);
            ext = ".g0";
            break;
        case 2:
            bytes = samples::MakeControllerProjectFile(150 + i, set, 0, seed);
            ext = ".tkv";
            break;
        default:
            bytes = samples::MakeSignalProjectFile(i % 8 == 3 ? "GR2" : "GRW", set, 40 + i, seed);
            ext = ".grw";
            break;
        }
        if (i == 7) bytes[bytes.size() / 2] ^= 0x5A; // damaged
        const std::string name = folder + "/f" + std::to_string(i) + ext;
        Fs.WriteFile(name, Text(bytes), i == 2 ? 0640 : 0644);
        if (i == 5) Fs.WriteFile(name + ".backup", "an older backup");
        if (i == 11) Fs.MakeHardLink(name, name + ".keep");
        if (i == 13) Fs.MakeLink(std::string(kRoot) + "/d2/link13" + ext, "../d1/f13" + ext);
    }
}

const std::string kFixFile = "/w/a.t0";
const std::string kNewFile = "/w/new.t0";

void BuildFixTree(TSimFileSystem& Fs, const std::string& Variant)
{
    Fs.WriteFile(kFixFile,
                 Text(samples::MakeControllerConfigFile(samples::MakeControllerImage(1200, 64, 0, false, 9))));
    Fs.WriteFile("/w/other.g0", Text(samples::MakeSignalConfigFile()));
    if (Variant == "old-backup") Fs.WriteFile(kFixFile + ".backup", "an older backup");
    if (Variant == "over-file") Fs.WriteFile(kNewFile, "a file in the way", 0600);
}

TSimFileSystem* NewDisk(const TScenario& S)
{
    auto* fs = new TSimFileSystem(*S.Profile);
    fs->MakeFolder(kRoot);
    if (S.Kind == "batch")
        BuildBatchTree(*fs, S.Files);
    else
        BuildFixTree(*fs, S.Variant);
    return fs;
}

class TLog : public IStatusLog {
public:
    void AddStatus(const std::string& Text) override { Lines.push_back(Text); }
    void Append(const std::string& Text) override { Lines.push_back(Text); }
    std::vector<std::string> Lines;
};

class TAnswer : public ISaveDialog {
public:
    std::optional<std::string> AskSaveFile(const TSaveRequest&) override { return kNewFile; }
};

struct TRun {
    std::vector<std::string> Log;
    bool Escaped = false; // a failure left the run other than the way it reports failures
    std::string Fault;
};

TRun Run(const TScenario& S, TSimFileSystem& Fs)
{
    const TFileSystemOverride use(Fs);
    TLog log;
    TAnswer answer;
    const TFixUi ui{log, nullptr, &answer};
    TRun run;
    try {
        if (S.Kind == "batch") {
            TBatchHooks hooks;
            // Call for call the same every time: chunks of a fixed size, staged one after the other.
            hooks.Tuning.StageAhead = false;
            hooks.Tuning.ChunkFiles = 12;
            FixFolder(ui, kRoot, {}, true, S.Backup, hooks);
        } else {
            const bool toNew = S.Variant == "new-file" || S.Variant == "over-file";
            FixFile(ui, kFixFile, S.Backup && !toNew, toNew, false);
        }
    } catch (const EFileWriteError& e) {
        // The fix of one file lets write failures through to its caller, which reports them.
        log.AddStatus(e.what());
        if (S.Kind == "batch") {
            run.Escaped = true;
            run.Fault = e.what();
        }
    } catch (const std::exception& e) {
        run.Escaped = true;
        run.Fault = e.what();
    }
    run.Log = std::move(log.Lines);
    return run;
}

// --- The rules ----------------------------------------------------------------

using TContents = std::map<std::string, std::string>;

bool IsTemp(const std::string& Path)
{
    const std::string name = Path.substr(Path.rfind('/') + 1);
    return IsTempFileName(name) || !AsideTarget(name).empty();
}

// Where a file steps aside while its new file takes the name.
std::string AsideOf(const std::string& Path)
{
    const std::size_t slash = Path.rfind('/');
    return Path.substr(0, slash + 1) + AsideFileName(Path.substr(slash + 1));
}

bool IsBackup(const std::string& Path)
{
    return Path.size() > 7 && Path.compare(Path.size() - 7, 7, ".backup") == 0;
}

struct TReference {
    TState Initial;
    TContents Before; // the disk before any run
    TContents After;  // after an uninterrupted run
    std::vector<TRecord> Trace;
    std::array<int, kCalls> Counts{};
    std::vector<std::string> Log;
    // Names cannot be exchanged: a file may step aside for a moment.
    bool Asides = false;
};

// The rules every moment must keep. Empty when kept, else what broke. Final:
// the end of a run that met nothing, which must end as the uninterrupted one
// (a backup may lie beside another name of the file, as the file's turn came).
std::string CheckState(const TReference& Ref, const TContents& Now, bool Final = false)
{
    std::set<std::string> originals;
    for (const auto& [name, content] : Ref.Before)
        if (!IsBackup(name)) originals.insert(content);
    for (const auto& [name, content] : Ref.Before) {
        const auto now = Now.find(name);
        const auto after = Ref.After.find(name);
        if (now == Now.end()) {
            // Stepped aside, and the next run puts it back: its aside holds its original or its fixed bytes.
            const auto aside = Now.find(AsideOf(name));
            const bool stepped =
                Ref.Asides && !Final && aside != Now.end() &&
                (aside->second == content || (after != Ref.After.end() && aside->second == after->second));
            if (!stepped) return "\"" + name + "\" is missing";
            continue;
        }
        const bool fixed = after != Ref.After.end() && now->second == after->second;
        if (now->second != content && !fixed) return "\"" + name + "\" holds neither its original nor its fixed bytes";
        if (Final && !IsBackup(name) && !fixed) return "\"" + name + "\" is not as an uninterrupted run leaves it";
    }
    for (const auto& [name, content] : Ref.After)
        if (Final && !Ref.Before.count(name) && !IsBackup(name) && !Now.count(name))
            return "\"" + name + "\" is missing";
    for (const auto& [name, content] : Now) {
        if (Ref.Before.count(name)) continue;
        const auto after = Ref.After.find(name);
        if (after != Ref.After.end() && !IsBackup(name)) {
            // A new file of the run (the fix into another file): whole, or not there.
            if (content != after->second) return "\"" + name + "\" is not whole";
            continue;
        }
        if (IsBackup(name)) {
            if (!originals.count(content)) return "\"" + name + "\" is no exact copy of an original";
            continue;
        }
        if (!IsTemp(name)) return "\"" + name + "\" should not be there";
        if (Final) return "\"" + name + "\" is left";
    }
    // A file fixed keeps its original in a backup, when backups were asked for.
    std::set<std::string> backups;
    for (const auto& [name, content] : Now)
        if (IsBackup(name)) backups.insert(content);
    for (const auto& [name, content] : Ref.Before) {
        if (IsBackup(name)) continue;
        const auto after = Ref.After.find(name);
        const auto now = Now.find(name);
        const bool fixed =
            after != Ref.After.end() && after->second != content && now != Now.end() && now->second == after->second;
        const bool backedUp = std::any_of(Ref.After.begin(), Ref.After.end(), [&](const auto& Entry) {
            const auto before = Ref.Before.find(Entry.first);
            return IsBackup(Entry.first) && Entry.second == content &&
                   (before == Ref.Before.end() || before->second != content);
        });
        if (fixed && backedUp && !backups.count(content))
            return "\"" + name + "\" is fixed while no backup holds its original";
    }
    return {};
}

// The lines of each file in a batch's log, by its name as opened.
std::map<std::string, std::vector<std::string>> FileBlocks(const std::vector<std::string>& Log)
{
    std::map<std::string, std::vector<std::string>> blocks;
    std::string current;
    for (const std::string& line : Log) {
        const std::string opening = "Открытие файла \"";
        if (line.rfind(opening, 0) == 0) current = line.substr(opening.size(), line.size() - opening.size() - 2);
        if (!current.empty()) blocks[current].push_back(line);
        if (line == "-------------------") current.clear();
    }
    return blocks;
}

std::string Show(const TContents& Contents)
{
    std::string text;
    for (const auto& [name, content] : Contents)
        text += "  " + name + " (" + std::to_string(content.size()) + " bytes)\n";
    return text;
}

// The next run on Now ends exactly as the uninterrupted one did. After the
// fix of one file, the next batch's look through the folder follows, which
// removes what a run cut short left behind.
std::string CheckNextRun(const TScenario& S, const TReference& Ref, const TState& Now)
{
    TSimFileSystem next(*S.Profile);
    next.SetState(Now);
    const TRun run = Run(S, next);
    if (S.Kind == "fix") {
        const TFileSystemOverride use(next);
        std::vector<fs::path> none;
        CollectFiles(kRoot, {}, true, none);
    }
    if (run.Escaped) return "the next run failed: " + run.Fault;
    for (const std::string& line : run.Log)
        if (line.find("Ошибка при записи") != std::string::npos || line.find("после чтения") != std::string::npos)
            return "the next run says: " + line;
    return CheckState(Ref, Contents(next.State()), true);
    return {};
}

TReference Reference(const TScenario& S)
{
    TReference ref;
    std::unique_ptr<TSimFileSystem> fs(NewDisk(S));
    ref.Initial = fs->State();
    ref.Before = Contents(ref.Initial);
    ref.Asides = !S.Profile->Exchange;
    fs->ClearTrace();
    const TRun run = Run(S, *fs);
    ref.Trace = fs->Trace();
    ref.Counts = fs->Counts();
    ref.After = Contents(fs->State());
    ref.Log = run.Log;
    if (run.Escaped) std::fprintf(stderr, "%s: the uninterrupted run failed: %s\n", S.Id().c_str(), run.Fault.c_str());
    for (const auto& [name, content] : ref.After)
        if (IsTemp(name)) std::fprintf(stderr, "%s: the uninterrupted run left %s\n", S.Id().c_str(), name.c_str());
    return ref;
}

// --- Cases ---------------------------------------------------------------------

struct TTally {
    std::size_t Cuts = 0; // moments and choices of what a power cut keeps
    std::size_t CrashStates = 0, Failures = 0, Broken = 0;
};

void Report(const std::string& Case, const std::string& What)
{
    std::printf("FAIL %s: %s\n  replay: %s --replay '%s'\n", Case.c_str(), What.c_str(), gProgram, Case.c_str());
    std::fflush(stdout);
}

std::set<std::uint64_t> NamedInodes(const TState& State)
{
    std::set<std::uint64_t> named;
    for (const auto& [index, node] : State.Inodes)
        if (node.Type == TEntryType::Folder)
            for (const auto& [name, inode] : node.Entries)
                if (!IsTempFileName(name)) named.insert(inode);
    return named;
}

bool IsTempName(const std::string& Name)
{
    // What our temporary files hold does not matter: the next run removes them by their name.
    return IsTempFileName(Name);
}

// Which name changes since the last flush a power cut keeps: the first Count
// (a journal keeps them in order), or where Set, those in Kept (a file system
// without a journal writes them out in any order).
struct TNamesKept {
    bool Set = false;
    std::size_t Count = 0;
    std::vector<std::size_t> Kept;

    std::string Code() const
    {
        if (!Set) return std::to_string(Count);
        std::string code = "s";
        for (std::size_t i = 0; i < Kept.size(); ++i) code += (i ? "," : "") + std::to_string(Kept[i]);
        return code;
    }
    static TNamesKept Of(const std::string& Code)
    {
        TNamesKept names;
        if (Code.empty() || Code[0] != 's') {
            names.Count = std::stoul(Code);
            return names;
        }
        names.Set = true;
        std::stringstream in(Code.substr(1));
        for (std::string n; std::getline(in, n, ',');)
            if (!n.empty()) names.Kept.push_back(std::stoul(n));
        return names;
    }
    std::vector<bool> Mask(std::size_t Size) const
    {
        std::vector<bool> mask(Size, false);
        for (const std::size_t i : Kept) mask[i] = true;
        return mask;
    }
};

std::string CrashCase(const TScenario& S, std::size_t K, const TNamesKept& Names, const std::vector<std::size_t>& Kept)
{
    std::string id = "crash/" + S.Id() + "/" + std::to_string(K) + "/" + Names.Code() + "/";
    for (std::size_t i = 0; i < Kept.size(); ++i) id += (i ? "," : "") + std::to_string(Kept[i]);
    return id;
}

TState CrashStateOf(const TReference& Ref, std::size_t K, const TNamesKept& Names, const std::vector<std::size_t>& Kept,
                    bool Settled = true)
{
    std::vector<bool> kept(Ref.Trace.size(), false);
    for (const std::size_t i : Kept) kept[i] = true;
    if (!Names.Set) return CrashState(Ref.Initial, Ref.Trace, K, Names.Count, kept, Settled);
    const std::vector<bool> names = Names.Mask(Ref.Trace.size());
    return CrashState(Ref.Initial, Ref.Trace, K, 0, kept, Settled, &names);
}

// One power cut; false when a rule broke.
bool CheckCrash(const TScenario& S, const TReference& Ref, std::size_t K, const TNamesKept& Names,
                const std::vector<std::size_t>& Kept, const TState& State, TTally& Tally)
{
    ++Tally.CrashStates;
    const TContents contents = Contents(State);
    std::string broken = CheckState(Ref, contents);
    if (broken.empty()) broken = CheckNextRun(S, Ref, State);
    if (broken.empty()) return true;
    ++Tally.Broken;
    Report(CrashCase(S, K, Names, Kept), broken + (gVerbose ? "\n" + Show(contents) : ""));
    return false;
}

// Every state a power cut could leave during the run.
double SecondsSince(std::chrono::steady_clock::time_point Start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// The choices of name changes a power cut keeps, of Open (in order).
std::vector<TNamesKept> NameChoices(const TScenario& S, const std::vector<std::size_t>& Open)
{
    std::vector<TNamesKept> choices;
    if (S.Profile->Reach.OrderedNames) {
        for (std::size_t count = 0; count <= Open.size(); ++count) choices.push_back({false, count, {}});
        return choices;
    }
    auto add = [&](std::vector<std::size_t> Kept) { choices.push_back({true, 0, std::move(Kept)}); };
    if (Open.size() <= 6) {
        for (std::size_t mask = 0; mask < (std::size_t(1) << Open.size()); ++mask) {
            std::vector<std::size_t> some;
            for (std::size_t j = 0; j < Open.size(); ++j)
                if (mask & (std::size_t(1) << j)) some.push_back(Open[j]);
            add(some);
        }
        return choices;
    }
    // Too many to take every part: every first few, each one alone, and all but one in turn.
    for (std::size_t count = 0; count <= Open.size(); ++count)
        add(std::vector<std::size_t>(Open.begin(), Open.begin() + std::ptrdiff_t(count)));
    for (std::size_t j = 0; j < Open.size(); ++j) {
        add({Open[j]});
        std::vector<std::size_t> some = Open;
        some.erase(some.begin() + std::ptrdiff_t(j));
        add(some);
    }
    return choices;
}

void ExploreCrashes(const TScenario& S, TTally& Tally)
{
    const auto started = std::chrono::steady_clock::now();
    const TTally before = Tally;
    const TReference ref = Reference(S);
    std::unordered_set<std::size_t> seen;
    for (std::size_t k = 0; k <= ref.Trace.size(); ++k) {
        const TUnflushed open = Unflushed(ref.Initial, ref.Trace, k);
        // The names changed since the last flush: in order, up to any point (one more each round); without a
        // journal, any of them.
        TState names = CrashState(ref.Initial, ref.Trace, k, 0, {}, false);
        const std::vector<TNamesKept> nameChoices = NameChoices(S, open.NameChanges);
        for (std::size_t c = 0; c < nameChoices.size(); ++c) {
            const TNamesKept& kept = nameChoices[c];
            if (!kept.Set && c > 0)
                ApplyNameChange(names, ref.Trace[open.NameChanges[kept.Count - 1]]);
            else if (kept.Set)
                names = CrashStateOf(ref, k, kept, {}, false);
            // Content written since the last flush matters only where a name of its own (not ours) reaches it.
            std::vector<std::size_t> writes;
            if (!open.Writes.empty()) {
                const std::set<std::uint64_t> named = NamedInodes(names);
                for (const std::size_t i : open.Writes)
                    if (named.count(ref.Trace[i].Inode)) writes.push_back(i);
            }
            if (writes.empty()) {
                ++Tally.Cuts;
                if (!seen.insert(HashOf(names, IsTempName)).second) continue;
                TState state = names;
                Settle(state);
                CheckCrash(S, ref, k, kept, {}, state, Tally);
                continue;
            }
            std::vector<std::vector<std::size_t>> choices;
            if (writes.size() <= 10) {
                for (std::size_t mask = 0; mask < (std::size_t(1) << writes.size()); ++mask) {
                    std::vector<std::size_t> some;
                    for (std::size_t j = 0; j < writes.size(); ++j)
                        if (mask & (std::size_t(1) << j)) some.push_back(writes[j]);
                    choices.push_back(some);
                }
            } else {
                // Too many to take every part: none, all, and all but one in turn.
                choices.push_back({});
                choices.push_back(writes);
                for (std::size_t j = 0; j < writes.size(); ++j) {
                    std::vector<std::size_t> some = writes;
                    some.erase(some.begin() + std::ptrdiff_t(j));
                    choices.push_back(some);
                }
            }
            for (const auto& some : choices) {
                ++Tally.Cuts;
                const TState state = CrashStateOf(ref, k, kept, some);
                if (!seen.insert(HashOf(state, IsTempName)).second) continue;
                CheckCrash(S, ref, k, kept, some, state, Tally);
            }
        }
    }
    std::printf("crash/%s: %zu calls recorded, %zu cuts, %zu states (%.1f s)\n", S.Id().c_str(), ref.Trace.size(),
                Tally.Cuts - before.Cuts, Tally.CrashStates - before.CrashStates, SecondsSince(started));
    std::fflush(stdout);
}

struct TFailure {
    const char* Name;
    int Code; // errno; 0 for a short write
};
const TFailure kFailures[] = {{"EIO", EIO}, {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EINTR", EINTR}, {"short", 0}};

std::string FailCase(const TScenario& S, TCall Call, int Nth, const TFailure& F)
{
    return "fail/" + S.Id() + "/" + CallName(Call) + "/" + std::to_string(Nth) + "/" + F.Name;
}

bool CheckFailure(const TScenario& S, const TReference& Ref, TCall Call, int Nth, const TFailure& F, TTally& Tally)
{
    ++Tally.Failures;
    auto fs = std::make_unique<TSimFileSystem>(*S.Profile);
    fs->SetState(Ref.Initial);
    if (F.Code == 0)
        fs->Inject(Call, Nth, TFsError::FromSystem(EIO), true);
    else
        fs->Inject(Call, Nth, TFsError::FromSystem(F.Code));
    const TRun run = Run(S, *fs);
    const TContents now = Contents(fs->State());
    std::string broken;
    if (run.Escaped) broken = "the run failed other than by its log: " + run.Fault;
    // An interruption or a short write is no failure at all.
    if (broken.empty() && (F.Code == EINTR || (F.Code == 0 && Call == TCall::Write))) {
        if (run.Log != Ref.Log) broken = "the log differs from an undisturbed run's";
        if (now != Ref.After) broken = "the files differ from an undisturbed run's";
    }
    if (broken.empty()) broken = CheckState(Ref, now);
    if (broken.empty()) {
        for (const std::string& line : run.Log)
            if (line.find("после чтения") != std::string::npos) broken = "a change is claimed where none was: " + line;
    }
    if (broken.empty()) {
        // A file told fixed is fixed; one fixed was told so (unless the last flush failed, which undoes the count).
        const bool flushFailed = std::any_of(run.Log.begin(), run.Log.end(), [](const std::string& L) {
            return L.rfind("Ошибка при сохранении на диск", 0) == 0;
        });
        const auto blocks = FileBlocks(run.Log);
        const auto done = [&](const std::string& Name) {
            const auto block = blocks.find(Name);
            return block != blocks.end() &&
                   std::find(block->second.begin(), block->second.end(), "Готово.") != block->second.end();
        };
        for (const auto& [name, content] : Ref.Before) {
            const auto after = Ref.After.find(name);
            if (IsBackup(name) || after == Ref.After.end() || after->second == content) continue;
            const bool fixed = now.at(name) == after->second;
            // A file is told of by its own name or by a link to it; the fix of one file tells of itself alone,
            // whichever file it writes.
            bool told = S.Kind == "batch" ? done(name) : !blocks.empty() && done(blocks.begin()->first);
            for (const auto& [link, text] : Ref.Before)
                if (text.rfind("->", 0) == 0 &&
                    (fs::path(link).parent_path() / text.substr(2)).lexically_normal().string() == name)
                    told = told || done(link);
            if (told && !fixed) broken = "\"" + name + "\" is told fixed but is not";
            if (fixed && !told && !flushFailed) broken = "\"" + name + "\" is fixed but not told so";
            if (!broken.empty()) break;
        }
    }
    if (broken.empty()) broken = CheckNextRun(S, Ref, fs->State());
    if (broken.empty()) return true;
    ++Tally.Broken;
    std::string log;
    if (gVerbose)
        for (const std::string& line : run.Log) log += "\n    " + line;
    Report(FailCase(S, Call, Nth, F), broken + log);
    return false;
}

void ExploreFailures(const TScenario& S, TTally& Tally, int Every)
{
    const auto started = std::chrono::steady_clock::now();
    const TTally before = Tally;
    const TReference ref = Reference(S);
    for (std::size_t c = 0; c < kCalls; ++c) {
        const auto call = static_cast<TCall>(c);
        for (int n = 1; n <= ref.Counts[c]; ++n) {
            // A bounded run takes the first few of each kind, then every Every-th.
            if (n > 3 && n != ref.Counts[c] && Every > 1 && n % Every != 0) continue;
            for (const TFailure& f : kFailures) {
                // Short: a write that puts less, or a replace that stops half done.
                if (f.Code == 0 && call != TCall::Write && call != TCall::Replace) continue;
                CheckFailure(S, ref, call, n, f, Tally);
            }
        }
    }
    if (gVerbose)
        std::printf("fail/%s: %zu failures (%.1f s)\n", S.Id().c_str(), Tally.Failures - before.Failures,
                    SecondsSince(started));
}

// --- Replaying one case -----------------------------------------------------------

std::vector<std::string> SplitCase(const std::string& Case)
{
    std::vector<std::string> parts;
    std::stringstream in(Case);
    for (std::string part; std::getline(in, part, '/');) parts.push_back(part);
    if (!Case.empty() && Case.back() == '/') parts.emplace_back();
    return parts;
}

int Replay(const std::string& Case)
{
    gVerbose = true;
    const std::vector<std::string> p = SplitCase(Case);
    if (p.size() < 5 || (p[0] != "crash" && p[0] != "fail") || !ProfileNamed(p[2])) {
        std::fprintf(stderr, "%s: cannot read the case \"%s\"\n", gProgram, Case.c_str());
        return 2;
    }
    TScenario s;
    s.Kind = p[1];
    s.Profile = ProfileNamed(p[2]);
    s.Backup = p[3] == "backup";
    if (s.Kind == "batch")
        s.Files = std::stoi(p[4]);
    else
        s.Variant = p[4];
    TTally tally;
    if (p[0] == "crash" && p.size() >= 8) {
        const TReference ref = Reference(s);
        std::vector<std::size_t> kept;
        std::stringstream in(p[7]);
        for (std::string n; std::getline(in, n, ',');)
            if (!n.empty()) kept.push_back(std::stoul(n));
        const TNamesKept names = TNamesKept::Of(p[6]);
        CheckCrash(s, ref, std::stoul(p[5]), names, kept, CrashStateOf(ref, std::stoul(p[5]), names, kept), tally);
    } else if (p[0] == "fail" && p.size() >= 8) {
        const TReference ref = Reference(s);
        TCall call = TCall::Count;
        for (std::size_t c = 0; c < kCalls; ++c)
            if (p[5] == CallName(static_cast<TCall>(c))) call = static_cast<TCall>(c);
        const TFailure* failure = nullptr;
        for (const TFailure& f : kFailures)
            if (p[7] == f.Name) failure = &f;
        if (call == TCall::Count || !failure) {
            std::fprintf(stderr, "%s: cannot read the case \"%s\"\n", gProgram, Case.c_str());
            return 2;
        }
        CheckFailure(s, ref, call, std::stoi(p[6]), *failure, tally);
    } else {
        std::fprintf(stderr, "%s: cannot read the case \"%s\"\n", gProgram, Case.c_str());
        return 2;
    }
    std::printf("%s\n", tally.Broken ? "broken" : "kept every rule");
    return tally.Broken ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    gProgram = argv[0];
    bool longRun = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--long") {
            longRun = true;
        } else if (arg == "--verbose") {
            gVerbose = true;
        } else if (arg == "--replay" && i + 1 < argc) {
            return Replay(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: %s [--long] [--replay CASE] [--verbose]\n", gProgram);
            return 2;
        }
    }
    const auto started = std::chrono::steady_clock::now();
    TTally crashes, failures;
    const std::vector<const char*> variants = {"in-place", "old-backup", "new-file", "over-file"};
    for (const TProfile& profile : Profiles()) {
        const TTally crashesBefore = crashes, failuresBefore = failures;
        const bool everything = std::string(profile.Name) == "posix";
        for (const bool backup : {true, false}) {
            TScenario batch;
            batch.Profile = &profile;
            batch.Backup = backup;
            // The 50-file batch on Linux's file systems, a smaller one on the others; the long run takes the 50-file
            // batch and a larger one everywhere.
            const std::vector<int> trees = longRun ? std::vector<int>{50, 120} : std::vector<int>{everything ? 50 : 12};
            for (const int files : trees) {
                batch.Files = files;
                ExploreCrashes(batch, crashes);
            }
            // Failures: every call of a 12-file batch on Linux's, FAT and Windows, every fourth on the others; the
            // long run fails every call of the 50-file batch everywhere.
            const std::string name = profile.Name;
            const bool every = everything || name == "fuse-fat" || name == "windows";
            TScenario small = batch;
            small.Files = longRun ? 50 : 12;
            ExploreFailures(small, failures, longRun || every ? 1 : 4);
            for (const char* variant : variants) {
                TScenario fix;
                fix.Kind = "fix";
                fix.Profile = &profile;
                fix.Backup = backup;
                fix.Variant = variant;
                ExploreCrashes(fix, crashes);
                ExploreFailures(fix, failures, 1);
            }
        }
        std::printf("file system %s: %zu crash states, %zu failures injected, %zu broke a rule\n", profile.Name,
                    crashes.CrashStates - crashesBefore.CrashStates, failures.Failures - failuresBefore.Failures,
                    crashes.Broken - crashesBefore.Broken + failures.Broken - failuresBefore.Broken);
        std::fflush(stdout);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("crash states explored: %zu of %zu cuts (%zu broke a rule)\n", crashes.CrashStates, crashes.Cuts,
                crashes.Broken);
    std::printf("failures injected: %zu (%zu broke a rule)\n", failures.Failures, failures.Broken);
    std::printf("%.1f s\n", seconds);
    return crashes.Broken + failures.Broken == 0 ? 0 : 1;
}
