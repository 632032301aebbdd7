#pragma once
// Included ahead of every test source of the Windows build: the few POSIX
// calls that platform-neutral tests make to decide whether a case applies.
#ifdef _WIN32
#include <cerrno>
#include <process.h>

// No POSIX permissions here: tests that need an unprivileged user skip.
inline int geteuid()
{
    return 0;
}
// No named pipes in the file system.
template <class TChar>
int mkfifo(const TChar*, int)
{
    errno = ENOSYS;
    return -1;
}
#endif
