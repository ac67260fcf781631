// A forked child of a test started as from a shell, and waited for with a deadline: what the
// end-to-end helpers and the dialogue soak share to run the built program.
#pragma once

#include <sys/types.h>

namespace support {

// In the child, after the standard descriptors are in place: the program starts as from a
// shell, whatever the test process had blocked or ignored. Only async-signal-safe calls
// between fork and exec.
[[noreturn]] void ExecAsFromShell(char** argv, char** envp);

// The exit code in a waitpid() status; minus the signal's number if a signal ended it.
int ExitCode(int status);

// What WaitExit() gives for a child that has not ended in time.
inline constexpr int kNotEnded = -1000;

// Waits for `pid` to end and gives its ExitCode(), or kNotEnded if it has not ended within
// `limit_ms`; it is then killed and reaped, and so is `also_kill` first when it is a process.
int WaitExit(pid_t pid, int limit_ms, pid_t also_kill = -1);

}  // namespace support
