#pragma once
// Sub-commands of tkv-stime-cli. Each returns the process exit code:
// 0 written, 3 nothing to do, 1 failure, 2 usage error; check: 4 some file
// needs the fix.
namespace tkv::cli {

enum ExitCode { exWritten = 0, exFailure = 1, exUsage = 2, exNothingToDo = 3, exFixNeeded = 4 };

int RunFix(int argc, char** argv);
int RunFixDir(int argc, char** argv);
int RunDevice(int argc, char** argv);
int RunPorts(int argc, char** argv);
int RunCheck(int argc, char** argv);

} // namespace tkv::cli
