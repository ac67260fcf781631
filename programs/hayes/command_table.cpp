#include "programs/hayes/command_table.h"

#include <algorithm>

namespace hayes {

namespace {

constexpr std::uint32_t kZero = Values(0, 0);
constexpr std::uint32_t kAny = 0xFFFFFFFFu;

constexpr CommandInfo kTable[] = {
    // Basic commands.
    {"A", kZero, Effect::Acts, "answer the call that is ringing, at once"},
    {"D", kAny, Effect::Acts, "dial: the rest of the line is the number (T P , W ; L)"},
    {"E", Values(0, 1), Effect::Acts, "E0 no echo, E1 echo of the command line"},
    {"H", Values(0, 1), Effect::Acts,
     "H0 hang up; H1 busy: callers get a busy line until H0, Z, D or A"},
    {"I", Values(0, 7), Effect::Acts,
     "I0 name and version, I3 the ports, I4 the last call; "
     "the others OK"},
    {"L", Values(0, 3), Effect::Kept, "speaker volume"},
    {"M", Values(0, 3), Effect::Kept, "speaker mode"},
    {"O", Values(0, 1), Effect::Acts, "back online in the call that is up"},
    {"Q", Values(0, 1), Effect::Acts, "Q0 result codes, Q1 none"},
    {"S", kAny, Effect::Acts, "Sn=v sets, Sn? reads (three digits), Sn selects for ?"},
    {"?", kZero, Effect::Acts, "reads the register selected last"},
    {"V", Values(0, 1), Effect::Acts, "V0 numbers, V1 words"},
    {"X", Values(0, 4), Effect::Acts, "which result codes, and CONNECT's speed"},
    {"Z", Values(0, 1), Effect::Acts, "hang up and load the saved profile"},
    {"B", Values(0, 1), Effect::Accepted, "CCITT or Bell modulation"},
    {"C", Values(1, 1), Effect::Accepted, "carrier on"},
    {"F", Values(1, 1), Effect::Accepted, "full duplex: no echo online, as always"},
    {"N", Values(0, 1), Effect::Accepted, "automode"},
    {"P", kZero, Effect::Accepted, "pulse dialling"},
    {"T", kZero, Effect::Accepted, "tone dialling"},
    {"W", Values(0, 2), Effect::Accepted, "connect message form"},
    {"Y", Values(0, 1), Effect::Accepted, "long space disconnect"},
    // Ampersand commands.
    {"&C", Values(0, 1), Effect::Acts, "&C0 DCD always on, &C1 DCD with the carrier"},
    {"&D", Values(0, 3), Effect::Acts,
     "DTR drop: &D0 ignored, &D1 command mode, &D2 hang up, "
     "&D3 reset"},
    {"&F", Values(0, 2), Effect::Acts,
     "factory settings: &F0 and &F1 with RTS/CTS, &F2 with XON/XOFF"},
    {"&K", Values(0, 6), Effect::Acts,
     "&K0 no flow control, &K3 RTS/CTS, &K4 XON/XOFF, &K5 XON/XOFF passed on, &K6 both; "
     "&K1 and &K2 (compression) leave it"},
    {"&S", Values(0, 1), Effect::Kept, "DSR mode"},
    {"&V", kZero, Effect::Acts, "shows the active settings"},
    {"&W", kZero, Effect::Acts, "saves the active settings as the profile"},
    {"&A", Values(0, 3), Effect::Accepted, "ARQ result codes"},
    {"&B", Values(0, 2), Effect::Accepted, "serial port rate: always --speed, as &B1"},
    {"&G", Values(0, 2), Effect::Accepted, "guard tone"},
    {"&H", Values(0, 7), Effect::Accepted, "transmit flow control: &K's (or &F1's, &F2's)"},
    {"&I", Values(0, 5), Effect::Accepted, "receive flow control: &K's"},
    {"&J", Values(0, 1), Effect::Accepted, "telephone jack"},
    {"&L", Values(0, 1), Effect::Accepted, "leased line"},
    {"&M", Values(0, 5), Effect::Accepted, "error control: a call has no errors to correct"},
    {"&N", Values(0, 20), Effect::Accepted, "link rate"},
    {"&P", Values(0, 3), Effect::Accepted, "pulse make/break ratio"},
    {"&Q", Values(0, 9), Effect::Accepted, "asynchronous mode, error control"},
    {"&R", Values(0, 2), Effect::Accepted, "RTS as receive flow control: &K's"},
    {"&T", Values(0, 8), Effect::Accepted, "test"},
    {"&U", Values(0, 20), Effect::Accepted, "lowest link rate"},
    {"&X", Values(0, 2), Effect::Accepted, "synchronous clock"},
    {"&Y", kZero, Effect::Accepted, "profile at reset: there is one"},
    {"&Z", kAny, Effect::Accepted, "stored number: the rest of the line"},
    // Backslash and percent commands.
    {"\\A", Values(0, 3), Effect::Accepted, "MNP block size"},
    {"\\C", Values(0, 2), Effect::Accepted, "auto-reliable buffer"},
    {"\\E", Values(0, 1), Effect::Accepted, "echo in online command mode"},
    {"\\G", Values(0, 1), Effect::Accepted, "modem port flow control"},
    {"\\J", Values(0, 1), Effect::Accepted, "bit rate adjust"},
    {"\\K", Values(0, 5), Effect::Accepted, "break control"},
    {"\\N", Values(0, 7), Effect::Accepted, "error control mode"},
    {"\\Q", Values(0, 3), Effect::Accepted, "serial port flow control"},
    {"\\V", Values(0, 2), Effect::Accepted, "protocol result codes"},
    {"\\X", Values(0, 1), Effect::Accepted, "XON/XOFF pass-through"},
    {"%C", Values(0, 3), Effect::Accepted, "data compression"},
    {"%E", Values(0, 3), Effect::Accepted, "line quality monitor"},
    // Extended commands: +NAME, +NAME=..., +NAME?, +NAME=?, ended by ';' or the line's end.
    {"+FCLASS", 0, Effect::Acts, "+FCLASS=0 data (OK), +FCLASS? and +FCLASS=? give 0"},
    {"+GMI", 0, Effect::Acts, "the maker"},
    {"+GMM", 0, Effect::Acts, "the model"},
    {"+GMR", 0, Effect::Acts, "the version"},
    {"+GCAP", 0, Effect::Acts, "the capabilities: +FCLASS"},
    {"+MS", 0, Effect::Accepted, "modulation"},
    {"+ES", 0, Effect::Accepted, "error control"},
    {"+DS", 0, Effect::Accepted, "data compression"},
    {"+DR", 0, Effect::Accepted, "compression report"},
    {"+ER", 0, Effect::Accepted, "error control report"},
    {"+IFC", 0, Effect::Accepted, "flow control"},
    {"+ICF", 0, Effect::Accepted, "character framing"},
    {"+IPR", 0, Effect::Accepted, "fixed rate"},
    {"+GCI", 0, Effect::Accepted, "country"},
};

}  // namespace

std::span<const CommandInfo> CommandTable() { return kTable; }

const CommandInfo* FindCommand(std::string_view name) {
  const auto* it = std::find_if(std::begin(kTable), std::end(kTable),
                                [name](const CommandInfo& c) { return c.name == name; });
  return it == std::end(kTable) ? nullptr : it;
}

}  // namespace hayes
