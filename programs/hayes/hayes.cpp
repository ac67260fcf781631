#include "programs/hayes/hayes.h"

#include "platform/runtime/services.h"
#include "programs/hayes/modem.h"
#include "serial/driver.h"

namespace hayes {

namespace {

// The settings of the run, for the main program, which the runner calls without arguments.
constinit Settings settings_of_run{};

void HayesMain() {
  Modem modem(settings_of_run.speed);
  modem.Start();
  modem.Run();
}

}  // namespace

int RunHayes(rt::Runtime& runtime, const Settings& settings) {
  settings_of_run = settings;
  return rt::RunProgram(runtime, {serial::InitDriver}, HayesMain);
}

}  // namespace hayes
