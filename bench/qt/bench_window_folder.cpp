// Each window's folder run against the command line's fix-dir over the same
// tree, side by side: the Qt window and tkv-stime-cli on Linux, and with
// --wine the Windows window and tkv-stime-cli.exe under Wine. The command line
// is timed whole, from its start to its end; the window from Go to the end of
// the run, what its user waits for (it opens on the folder from its command
// line, presses Go once it has started and closes after the run:
// TKV_STIME_GO_AND_QUIT), and whole as well, for scale. Each program runs on
// a fresh copy of one tree, in turn within each round, so that a busy
// machine slows all four alike.
// The tree is like a user's: most files need the fix, some are damaged, some
// already fixed, some not configurations at all, in subfolders.
// Run it on an X display (bench/winui/bench_window_folder.sh starts a
// virtual one and a Wine prefix; TKV_WINE64 names the wine64 to use).
// Usage: bench_window_folder [--wine BUILD_WIN_BIN] [FILES [RUNS]]
#include "formats/Samples.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tkv;

namespace {

constexpr int kFilesPerFolder = 36;

void Write(const fs::path& File, const samples::TBytes& Bytes)
{
    std::ofstream(File, std::ios::binary)
        .write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

// Of every 9 files: 7 need the fix, 1 is damaged, and every other ninth is
// already fixed or no configuration at all.
void MakeTree(const fs::path& Root, int Files)
{
    const samples::TBytes fix[] = {
        samples::MakeControllerConfigFile(samples::MakeControllerImage(1024 + 512, 64)),
        samples::MakeSignalConfigFile(64, "GRWs", false, 2048),
        samples::MakeControllerProjectFile(200, false, 2048),
        samples::MakeSignalProjectFile("GRW", false, 2048),
    };
    samples::TBytes damaged = fix[1];
    damaged[10] ^= 0x5A;
    const samples::TBytes fixedAlready = samples::MakeControllerProjectFile(200, true, 2048);
    const samples::TBytes notConfig(2048, 0x20);
    const char* const extensions[] = {".t0", ".g0", ".tkv", ".grw"};
    for (int i = 0; i < Files; ++i) {
        const fs::path folder = Root / ("Объект " + std::to_string(i / kFilesPerFolder + 1));
        if (i % kFilesPerFolder == 0) fs::create_directories(folder);
        const std::string name = "конфигурация " + std::to_string(i);
        switch (i % 9) {
        case 7:
            Write(folder / (name + ".g0"), damaged);
            break;
        case 8:
            if (i % 18 == 8)
                Write(folder / (name + ".tkv"), fixedAlready);
            else
                Write(folder / (name + ".t0"), notConfig);
            break;
        default:
            Write(folder / (name + extensions[i % 4]), fix[i % 4]);
            break;
        }
    }
}

double Median(std::vector<double> V)
{
    std::sort(V.begin(), V.end());
    return V.empty() ? -1 : V[V.size() / 2];
}

std::string Quoted(const std::string& S)
{
    std::string out = "'";
    for (char c : S) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string WinePath(const fs::path& P)
{
    std::string s = "Z:" + P.string();
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

int Backups(const fs::path& Root)
{
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(Root))
        if (e.path().extension() == ".backup") ++n;
    return n;
}

// The settings a window starts with: subfolders included, as fix-dir --recursive.
void WriteSettings(const fs::path& Folder)
{
    fs::create_directories(Folder);
    std::ofstream(Folder / "tkv_stime.ini") << "[Connect]\nSubdir=1\nBackupDir=1\n";
}

struct TProgram {
    const char* Name;
    std::string Command; // with %s for the folder
    bool Wine;
    bool Window;
    std::vector<double> Times; // of the run: the whole process, or for a window from Go to the end
    std::vector<double> Whole;
    int Fixed = -1;
};

// The "run N ms" line of a window's output; -1 without one.
double RunSeconds(const fs::path& Output)
{
    std::ifstream in(Output);
    std::string word;
    long long ms = -1;
    while (in >> word)
        if (word == "run" && in >> ms) break;
    return ms < 0 ? -1 : double(ms) / 1000;
}

} // namespace

int main(int argc, char** argv)
{
    std::string wineBin;
    int a = 1;
    if (argc > a + 1 && std::string(argv[a]) == "--wine") {
        wineBin = argv[a + 1];
        a += 2;
    }
    const int files = argc > a ? std::atoi(argv[a]) : 216;
    const int runs = argc > a + 1 ? std::atoi(argv[a + 1]) : 5;
    if (files <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: bench_window_folder [--wine BUILD_WIN_BIN] [FILES [RUNS]]\n");
        return 2;
    }
    const std::string bin = TKV_BIN_DIR;
    char tmpl[] = "/tmp/tkv-bench-window-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const fs::path base = tmpl;
    const fs::path master = base / "дерево";
    MakeTree(master, files);

    const fs::path config = base / "config";
    WriteSettings(config / "Velmorit LTD" / "TKV");
    const std::string env = "env XDG_CONFIG_HOME=" + Quoted(config.string()) + " ";
    std::vector<TProgram> programs = {
        {"fix-dir (Linux)", env + Quoted(bin + "/tkv-stime-cli") + " fix-dir --recursive %s", false, false, {}, {}},
        {"Qt window", env + "TKV_STIME_GO_AND_QUIT=1 " + Quoted(bin + "/tkv-stime") + " %s", false, true, {}, {}},
    };
    if (!wineBin.empty()) {
        const char* prefix = std::getenv("WINEPREFIX");
        const passwd* pw = ::getpwuid(::getuid());
        if (!prefix || !pw) {
            std::fprintf(stderr, "--wine needs WINEPREFIX\n");
            return 2;
        }
        WriteSettings(fs::path(prefix) / "drive_c" / "users" / pw->pw_name / "AppData" / "Roaming" / "Velmorit LTD" /
                      "TKV");
        const char* wine64 = std::getenv("TKV_WINE64");
        const std::string wine = Quoted(wine64 ? wine64 : "wine64") + " ";
        programs.push_back({"fix-dir.exe (Wine)",
                            wine + Quoted(wineBin + "/tkv-stime-cli.exe") + " fix-dir --recursive %s",
                            true,
                            false,
                            {},
                            {}});
        programs.push_back({"Win32 window (Wine)",
                            "env TKV_STIME_GO_AND_QUIT=1 " + wine + Quoted(wineBin + "/tkv-stime.exe") + " %s",
                            true,
                            true,
                            {},
                            {}});
    }

    std::printf("%d files in %d folders, %d rounds\n", files, (files + kFilesPerFolder - 1) / kFilesPerFolder, runs);
    for (int run = 0; run < runs; ++run) {
        for (TProgram& p : programs) {
            const fs::path work = base / "работа";
            fs::remove_all(work);
            fs::copy(master, work, fs::copy_options::recursive);
            std::string command = p.Command;
            command.replace(command.find("%s"), 2, Quoted(p.Wine ? WinePath(work) : work.string()));
            const fs::path output = base / "output.txt";
            const auto start = std::chrono::steady_clock::now();
            const int rc = std::system(("timeout 600 " + command + " >" + Quoted(output.string()) + " 2>&1").c_str());
            p.Whole.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            p.Times.push_back(p.Window ? RunSeconds(output) : p.Whole.back());
            const int fixed = Backups(work);
            if (p.Fixed >= 0 && fixed != p.Fixed)
                std::fprintf(stderr, "%s: %d files fixed, before %d\n", p.Name, fixed, p.Fixed);
            p.Fixed = fixed;
            std::printf("round %d: %-22s run %.3f s, whole %.3f s (exit %d, %d fixed)\n", run + 1, p.Name,
                        p.Times.back(), p.Whole.back(), rc, fixed);
            std::fflush(stdout);
        }
    }
    std::printf("\nmedians:\n");
    for (const TProgram& p : programs)
        std::printf("  %-22s run %.3f s, whole %.3f s\n", p.Name, Median(p.Times), Median(p.Whole));
    std::printf("window's run / command line: Qt %.2f", Median(programs[1].Times) / Median(programs[0].Times));
    if (programs.size() == 4) std::printf(", Win32 %.2f", Median(programs[3].Times) / Median(programs[2].Times));
    std::printf(" (budget 1.20)\n");
    fs::remove_all(base);
    return 0;
}
