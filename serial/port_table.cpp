// The driver's shared tables. They start zeroed, before any code runs; InitDriver gives them
// their defaults when the program starts, so nothing here has a constructor.
#include "serial/port_table.h"

namespace serial {

constinit PortTableType PortTable{};
constinit IrqSlotTableType IrqSlotTable{};
constinit std::uint8_t PortError = 0;

}  // namespace serial
