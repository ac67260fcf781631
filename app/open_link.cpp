#include "app/open_link.h"

#include <cerrno>
#include <string>
#include <tuple>
#include <utility>

#include "platform/host/link/exchange/exchange_transport.h"
#include "platform/host/link/ip232_listen_transport.h"
#include "platform/host/link/link.h"
#include "platform/host/link/pty_transport.h"
#include "platform/host/link/serial_device_transport.h"
#include "platform/host/link/tcp_client_transport.h"
#include "platform/host/link/tcp_listen_transport.h"
#include "platform/host/printable.h"
#include "platform/posix/whole_file.h"

namespace host {

namespace {

// A phonebook larger than this is no phonebook: the file is refused rather than read whole.
constexpr std::size_t kMaxPhonebook = 1024 * 1024;

// The caller text in `path` into `text`; what is wrong with it, naming the file, or empty.
std::string ReadCallerText(const std::string& path, const char* what, std::string& text) {
  if (path.empty()) return {};
  const sys::WholeFile file = sys::ReadWholeFile(path, kMaxCallerText);
  if (!file.bytes) {
    const std::string reason = file.error == EFBIG
                                   ? "larger than " + std::to_string(kMaxCallerText) + " bytes"
                                   : file.Reason();
    return "exchange: " + std::string(what) + " " + Printable(path) + ": " + reason;
  }
  text = *file.bytes;
  return {};
}

// The exchange with its settings, its phonebook read from `link.phonebook` and its caller texts
// from their files; what is wrong with the phonebook names the file and the line.
TransportResult OpenExchange(const ExchangeLink& link, std::int32_t call_rate) {
  ExchangeSettings settings;
  settings.telnet = link.telnet;
  settings.listen = link.listen;
  settings.call_rate = call_rate;
  const SysopSettings& sysop = link.sysop;
  for (const auto& [path, what, text] :
       {std::tuple{&sysop.busy_text, "busy text", &settings.busy_text},
        std::tuple{&sysop.no_answer_text, "no-answer text", &settings.no_answer_text},
        std::tuple{&sysop.answer_text, "answer text", &settings.answer_text}}) {
    if (std::string why = ReadCallerText(*path, what, *text); !why.empty()) {
      return TransportResult::Failed(why);
    }
  }
  settings.call_limit = sysop.call_limit;
  settings.hold = pc::Seconds(sysop.hold_seconds);
  settings.call_log = sysop.call_log;
  if (!link.phonebook.empty()) {
    const std::string name = "exchange: phonebook " + Printable(link.phonebook) + ": ";
    const sys::WholeFile book = sys::ReadWholeFile(link.phonebook, kMaxPhonebook);
    if (!book.bytes) return TransportResult::Failed(name + book.Reason());
    std::string why;
    if (!settings.phonebook.Parse(*book.bytes, why)) return TransportResult::Failed(name + why);
  }
  return ExchangeTransport::Open(std::move(settings));
}

}  // namespace

LinkResult OpenLink(const LinkConfig& config, int com, const LineRules& rules,
                    std::int32_t call_rate) {
  struct Opener {
    int com;
    const LineRules& rules;
    std::int32_t call_rate;
    LinkResult operator()(const NoLink&) const { return {}; }
    LinkResult operator()(const PtyLink& l) const {
      return OpenLink(PtyTransport::Open(l.path), com, rules);
    }
    LinkResult operator()(const DeviceLink& l) const {
      return OpenLink(SerialDeviceTransport::Open(l.path), com, rules);
    }
    LinkResult operator()(const TcpLink& l) const {
      return OpenLink(TcpClientTransport::Open(l.host, l.port), com, rules);
    }
    LinkResult operator()(const TcpListenLink& l) const {
      return OpenLink(TcpListenTransport::Open(l.address, l.port), com, rules);
    }
    LinkResult operator()(const Ip232ListenLink& l) const {
      return OpenLink(Ip232ListenTransport::Open(l.address, l.port), com, rules);
    }
    LinkResult operator()(const ExchangeLink& l) const {
      if (l.hunt) return {nullptr, "exchange:hunt: another line of which exchange?"};
      return OpenLink(OpenExchange(l, call_rate), com, rules);
    }
  };
  return std::visit(Opener{com, rules, call_rate}, config);
}

LinkResult OpenLineOf(Link& first, int first_com, int com, const LineRules& rules) {
  const auto* exchange = dynamic_cast<const ExchangeTransport*>(&first.transport());
  if (exchange == nullptr) {
    return {nullptr, "exchange:hunt: COM" + std::to_string(first_com) + " is no exchange"};
  }
  return OpenLink(ExchangeTransport::OpenLineOf(*exchange, first_com), com, rules);
}

LinkResult OpenLink(TransportResult opened, int com, const LineRules& rules) {
  LinkResult result;
  if (opened.transport) {
    result.link = std::make_unique<Link>(com, std::move(opened.transport), rules);
  } else {
    result.error = std::move(opened.error);
  }
  return result;
}

}  // namespace host
