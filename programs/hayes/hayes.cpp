#include "programs/hayes/hayes.h"

#include <string>
#include <vector>

#include "programs/hayes/console_events.h"
#include "programs/hayes/modem.h"
#include "programs/hayes/modem_loop.h"
#include "serial/driver.h"

namespace hayes {

namespace {

std::string PairName(PortPair pair) {
  return "COM" + std::to_string(pair.computer) + "/COM" + std::to_string(pair.line);
}

}  // namespace

int RunHayes(rt::Runtime& runtime, const Wiring& wiring) {
  return RunHayesModems(runtime, std::span<const Wiring>(&wiring, 1));
}

int RunHayesModems(rt::Runtime& runtime, std::span<const Wiring> wirings) {
  // The wiring goes with the main program, which the runner calls without arguments.
  return rt::RunProgram(
      runtime, {serial::InitDriver}, [list = std::vector<Wiring>(wirings.begin(), wirings.end())] {
        ConsoleScreen screen;
        const bool named = list.size() > 1;
        std::vector<Modem> modems;
        for (std::size_t i = 0; i < list.size(); ++i) {
          modems.emplace_back(list[i].ports, list[i].speed,
                              ModemPlace{.screen = &screen,
                                         .name = named ? PairName(list[i].ports) : std::string(),
                                         .profile = static_cast<std::uint8_t>(i)});
        }
        for (Modem& modem : modems) modem.Start();
        RunModems(modems);
      });
}

}  // namespace hayes
