/*
 * Gives a forked child a shell's signal state before exec, and polls for its end so that the wait
 * can have a deadline.
 */
#include "support/child_exit.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/wall_deadline.h"

namespace support {

void ExecAsFromShell(char** argv, char** envp) {
  sigset_t none;
  sigemptyset(&none);
  // A blocked mask and ignored signals both survive execve, so each must be undone here.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int number : {SIGINT, SIGPIPE, SIGTTOU}) sigaction(number, &default_action, nullptr);
  execve(argv[0], argv, envp);
  _exit(127);
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status); }

int WaitExit(pid_t pid, int limit_ms, pid_t also_kill) {
  const auto end = DeadlineAfter(limit_ms);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (WallClock::now() >= end) {
      if (also_kill > 0 && also_kill != pid) kill(also_kill, SIGKILL);
      kill(pid, SIGKILL);
      // SIGKILL cannot be caught, so this blocking wait ends and leaves no zombie.
      waitpid(pid, &status, 0);
      return kNotEnded;
    }
    usleep(2000);
  }
  return ExitCode(status);
}

}  // namespace support
