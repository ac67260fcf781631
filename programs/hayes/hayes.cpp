#include "programs/hayes/hayes.h"

#include "programs/hayes/modem.h"
#include "serial/driver.h"

namespace hayes {

int RunHayes(rt::Runtime& runtime, const Settings& settings) {
  // The settings go with the main program, which the runner calls without arguments.
  return rt::RunProgram(runtime, {serial::InitDriver}, [settings] {
    Modem modem(settings.speed);
    modem.Start();
    modem.Run();
  });
}

}  // namespace hayes
