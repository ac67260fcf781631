// The program runner: what the system does around a program. It runs the start-up steps and the
// main program, catches the end of the program however it comes, and then works the exit-hook
// chain: take the hook out of the slot, leaving it empty, and call it; a hook that saved the
// one it replaced puts that one back, and the loop calls it next. The chain ends when a hook
// leaves the slot empty, so every hook runs, last installed first.
//
// A hook may itself end the program (a run-time error, a user break while it waits, a plain
// EndProgram). That ends only the hook: the chain goes on with whatever is in the slot, and the
// exit code becomes the code of that later end, as a new exit code set during the exit would.
// A hook that ends before it has put back the hook it replaced loses that one; hooks therefore
// reinstall their predecessor first.
//
// A main program that returns goes back into the runtime, to end with 0, and that entry is a
// boundary like every service call: a user break that was pending when main returned, held off
// by the last steps main took, ends the program there with 255.
//
// A machine that stalls (it waits in virtual time with nothing left that could happen) is a
// fault of the test or the program, not a way out of it, so it passes through untouched.
#include "platform/runtime/runtime.h"

namespace rt {

int RunProgram(Runtime& runtime, std::initializer_list<ProgramStep> startup,
               const ProgramMain& main) {
  int code = 0;
  try {
    for (ProgramStep step : startup) step();
    main();
    runtime.machine().Boundary(pc::kServiceCallCost);
  } catch (const ProgramEnded& end) {
    code = end.code;
  }
  while (ExitHook hook = runtime.exit_hook()) {
    runtime.set_exit_hook(nullptr);
    try {
      hook();
    } catch (const ProgramEnded& end) {
      code = end.code;
    }
  }
  return code;
}

}  // namespace rt
