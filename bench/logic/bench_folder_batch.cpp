// The folder batch over a tree of small configuration files, with backups,
// against a plain copy of the same tree ("cp -r") measured in the same run.
// With --cli, the command-line program over another copy as well (its console
// output going to /dev/null): first check, which must change nothing, then
// fix-dir over the same fresh copy.
// The floor is the bare sequence of system calls that the batch's safety
// needs (read without noting the access, complete unnamed new file under a
// temporary name, one flush before any original is replaced, then per file:
// the original given its backup name, a compare with what was read, the
// exchange of names, a compare again, the temporary name removed; one flush
// at the end) on as many threads as the batch uses, in pieces of as many files
// as the batch keeps open, without any checking or logging: about what no
// batch with the same safety can beat on this file system. Every time runs
// through a final sync.
// With --chunk N, the batch puts N files per chunk instead of sizing chunks by time.
// Usage: bench_folder_batch [--cli PROGRAM] [--chunk N] [FILES [RUNS]]
#include "logic/FolderBatch.h"
#include "fsys/FileSystem.h"
#include "fsys/Paths.h"
#include "fsys/Write.h"
#include "formats/Samples.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tkv;

namespace {

class TNullLog : public IStatusLog {
public:
    void AddStatus(const std::string&) override {}
    void Append(const std::string&) override {}
};

constexpr int kFileSize = 2048;
constexpr int kFilesPerFolder = 100;

void MakeTree(const fs::path& Root, int Files)
{
    const samples::TBytes kinds[] = {
        samples::MakeControllerConfigFile(samples::MakeControllerImage(1024 + 512, 64)),
        samples::MakeSignalConfigFile(64, "GRWs", false, kFileSize),
        samples::MakeControllerProjectFile(200, false, kFileSize),
        samples::MakeSignalProjectFile("GRW", false, kFileSize),
    };
    const char* const extensions[] = {".t0", ".g0", ".tkv", ".grw"};
    for (int i = 0; i < Files; ++i) {
        const fs::path folder = Root / ("folder" + std::to_string(i / kFilesPerFolder));
        if (i % kFilesPerFolder == 0) fs::create_directories(folder);
        const auto& bytes = kinds[i % 4];
        std::ofstream(folder / ("config" + std::to_string(i) + extensions[i % 4]), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
}

double Seconds(std::chrono::steady_clock::time_point Start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

double CpuSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The floor described at the top; false if any call failed.
bool FloorPass(const fs::path& Root)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(Root))
        if (entry.is_regular_file()) files.push_back(entry.path());
    // As many originals open at once as the batch keeps.
    const std::size_t piece = std::max<std::size_t>(16, OpenFileBudget() / 2);
    ReserveOpenFiles(std::min(files.size(), piece));
    std::vector<int> sources(files.size(), -1);
    std::vector<std::string> temps(files.size());
    std::atomic<bool> ok{true};
    auto stage = [&](std::size_t From, std::size_t To) {
        std::uint8_t buffer[kFileSize + 1];
        for (std::size_t i = From; i < To; ++i) {
            const fs::path& file = files[i];
            sources[i] = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOATIME);
            struct stat st {};
            bool fine = sources[i] >= 0 && ::fstat(sources[i], &st) == 0;
            const ssize_t n = ::pread(sources[i], buffer, sizeof buffer, 0);
            fine = fine && n > 10;
            buffer[10] ^= 1;
            const int created = ::open(file.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
            temps[i] = (file.parent_path() / NewTempFileName()).string();
            fine = fine && created >= 0 && ::write(created, buffer, std::size_t(n)) == n &&
                   ::linkat(created, "", AT_FDCWD, temps[i].c_str(), AT_EMPTY_PATH) == 0;
            ::close(created);
            if (!fine) ok = false;
        }
    };
    // What the batch compares a file with, read again.
    auto same = [](int Fd) {
        std::uint8_t again[kFileSize + 1];
        struct stat st {};
        return ::fstat(Fd, &st) == 0 && ::pread(Fd, again, sizeof again, 0) == st.st_size;
    };
    const int root = ::open(Root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool fine = root >= 0;
    const std::size_t threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    for (std::size_t first = 0; first < files.size(); first += piece) {
        const std::size_t end = std::min(files.size(), first + piece);
        std::vector<std::thread> workers;
        for (std::size_t t = 0; t < threads; ++t)
            workers.emplace_back(stage, first + (end - first) * t / threads, first + (end - first) * (t + 1) / threads);
        for (std::thread& worker : workers) worker.join();
        fine = fine && ::syncfs(root) == 0;
        for (std::size_t i = first; i < end; ++i) {
            struct stat now {};
            const std::string backup = files[i].string() + ".backup";
            fine = fine && ::lstat(files[i].c_str(), &now) == 0 && same(sources[i]) &&
                   ::linkat(sources[i], "", AT_FDCWD, backup.c_str(), AT_EMPTY_PATH) == 0 &&
                   ::renameat2(AT_FDCWD, temps[i].c_str(), AT_FDCWD, files[i].c_str(), RENAME_EXCHANGE) == 0 &&
                   ::lstat(temps[i].c_str(), &now) == 0 && same(sources[i]) && ::unlink(temps[i].c_str()) == 0;
            ::close(sources[i]);
        }
    }
    fine = fine && ::syncfs(root) == 0;
    ::close(root);
    return ok && fine;
}

} // namespace

int main(int argc, char** argv)
{
    std::string cli;
    if (argc > 2 && std::string(argv[1]) == "--cli") {
        cli = argv[2];
        argc -= 2;
        argv += 2;
    }
    std::size_t chunk = 0;
    if (argc > 2 && std::string(argv[1]) == "--chunk") {
        chunk = std::size_t(std::atoi(argv[2]));
        argc -= 2;
        argv += 2;
    }
    const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    if (files <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: bench_folder_batch [--cli PROGRAM] [--chunk N] [FILES [RUNS]]\n");
        return 2;
    }
    const fs::path base = fs::temp_directory_path() / ("tkv-bench-batch-" + std::to_string(::getpid()));
    const fs::path master = base / "master";
    MakeTree(master, files);

    std::vector<double> copyTimes, batchTimes, cliTimes, checkTimes, floorTimes;
    bool allFixed = true;
    for (int run = 0; run < runs; ++run) {
        const fs::path work = base / ("run" + std::to_string(run));
        const std::string command = "cp -r '" + master.string() + "' '" + work.string() + "'";
        ::sync(); // start both measurements from the same state of the page cache
        auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) {
            std::fprintf(stderr, "cp failed\n");
            return 1;
        }
        ::sync();
        copyTimes.push_back(Seconds(start));

        TNullLog log;
        const TFixUi ui{log, nullptr, nullptr};
        const double cpuBefore = CpuSeconds();
        start = std::chrono::steady_clock::now();
        TBatchHooks hooks;
        hooks.Tuning.ChunkFiles = chunk;
        const TBatchResult result = FixFolder(ui, work, {}, true, true, hooks);
        ::sync();
        batchTimes.push_back(Seconds(start));
        allFixed = allFixed && result.Found == std::size_t(files) && result.Fixed == result.Found;
        std::printf("run %d: cp -r %.3f s, batch %.3f s (cpu %.3f s, fixed %zu of %zu)", run + 1, copyTimes.back(),
                    batchTimes.back(), CpuSeconds() - cpuBefore, result.Fixed, result.Found);
        if (!cli.empty()) {
            const fs::path cliWork = base / ("cli" + std::to_string(run));
            if (std::system(("cp -r '" + master.string() + "' '" + cliWork.string() + "'").c_str()) != 0) return 1;
            ::sync();
            start = std::chrono::steady_clock::now();
            const int checked =
                std::system(("'" + cli + "' check --recursive '" + cliWork.string() + "' >/dev/null").c_str());
            checkTimes.push_back(Seconds(start));
            // Every file needs the fix: exit code 4.
            allFixed = allFixed && WIFEXITED(checked) && WEXITSTATUS(checked) == 4;
            std::printf(", check %.3f s", checkTimes.back());
            ::sync();
            start = std::chrono::steady_clock::now();
            const int status =
                std::system(("'" + cli + "' fix-dir --recursive '" + cliWork.string() + "' >/dev/null").c_str());
            ::sync();
            cliTimes.push_back(Seconds(start));
            allFixed = allFixed && status == 0;
            std::printf(", fix-dir %.3f s", cliTimes.back());
            fs::remove_all(cliWork);
        }
        const fs::path floorWork = base / ("floor" + std::to_string(run));
        if (std::system(("cp -r '" + master.string() + "' '" + floorWork.string() + "'").c_str()) != 0) return 1;
        ::sync();
        start = std::chrono::steady_clock::now();
        allFixed = FloorPass(floorWork) && allFixed;
        ::sync();
        floorTimes.push_back(Seconds(start));
        std::printf(", floor %.3f s\n", floorTimes.back());
        fs::remove_all(floorWork);
        fs::remove_all(work);
    }
    fs::remove_all(base);

    const double copy = Median(copyTimes), batch = Median(batchTimes);
    std::printf("files %d x %d bytes, backups on, %d runs\n", files, kFileSize, runs);
    std::printf("median cp -r %.3f s, median batch %.3f s, ratio %.2f (target <= 1.5)\n", copy, batch, batch / copy);
    if (!cliTimes.empty()) {
        std::printf("median fix-dir %.3f s, ratio %.2f to cp -r\n", Median(cliTimes), Median(cliTimes) / copy);
        std::printf("median check %.3f s, ratio %.2f to fix-dir (target <= 0.5)\n", Median(checkTimes),
                    Median(checkTimes) / Median(cliTimes));
    }
    std::printf("median floor %.3f s, ratio %.2f to cp -r; batch %.2f times the floor\n", Median(floorTimes),
                Median(floorTimes) / copy, batch / Median(floorTimes));
    if (!allFixed) {
        std::fprintf(stderr, "not every file was fixed (or check did not find them all needing the fix)\n");
        return 1;
    }
    return 0;
}
