// Opening the link a LinkConfig names, for one COM port.
#pragma once

#include <cstdint>

#include "platform/host/link/exchange/exchange_settings.h"
#include "platform/host/link/line_rules.h"
#include "platform/host/link/link_config.h"
#include "platform/host/link/link_result.h"
#include "platform/host/link/transport_result.h"

namespace host {

class Link;

// The link for COM`com`, kept by `rules`; for NoLink, an empty result with no error (the port
// has no UART). An exchange carries its calls at `call_rate` bit/s, the modem's speed;
// exchange:hunt is opened with OpenLineOf, and is an error here.
LinkResult OpenLink(const LinkConfig& config, int com, const LineRules& rules = {},
                    std::int32_t call_rate = kDefaultCallRate);
// Another line of the exchange of `first`, COM`first_com`'s link, for COM`com` (exchange:hunt):
// the two a hunt group. An error when `first` is no exchange.
LinkResult OpenLineOf(Link& first, int first_com, int com, const LineRules& rules = {});
// The link for COM`com` on a transport just opened, kept by `rules`, or the transport's reason
// it could not be.
LinkResult OpenLink(TransportResult opened, int com, const LineRules& rules = {});

}  // namespace host
