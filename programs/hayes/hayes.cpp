#include "programs/hayes/hayes.h"

#include "programs/hayes/modem.h"
#include "serial/driver.h"

namespace hayes {

int RunHayes(rt::Runtime& runtime, const Wiring& wiring) {
  // The wiring goes with the main program, which the runner calls without arguments.
  return rt::RunProgram(runtime, {serial::InitDriver}, [wiring] {
    Modem modem(wiring.ports, wiring.speed);
    modem.Start();
    modem.Run();
  });
}

}  // namespace hayes
