// Opening the link a LinkConfig names, for one COM port.
#pragma once

#include <cstdint>

#include "platform/host/link/exchange/exchange_settings.h"
#include "platform/host/link/line_rules.h"
#include "platform/host/link/link_config.h"
#include "platform/host/link/link_result.h"
#include "platform/host/link/transport_result.h"

namespace host {

// The link for COM`com`, kept by `rules`; for NoLink, an empty result with no error (the port
// has no UART). An exchange carries its calls at `call_rate` bit/s, the modem's speed.
LinkResult OpenLink(const LinkConfig& config, int com, const LineRules& rules = {},
                    std::int32_t call_rate = kDefaultCallRate);
// The link for COM`com` on a transport just opened, kept by `rules`, or the transport's reason
// it could not be.
LinkResult OpenLink(TransportResult opened, int com, const LineRules& rules = {});

}  // namespace host
