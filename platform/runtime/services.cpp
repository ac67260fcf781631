// The service calls themselves: thin entries that find the current runtime, make the call an
// instruction boundary of its machine, and do the work on the runtime's console, keyboard, time
// or heap. The calls that only look (the key test and the time) leave the boundary to the
// runtime, which makes it one that does not act. A console write is one call however many
// bytes it writes, so a pending Ctrl-Break strikes after the whole text, never in the middle of
// it.
//
// The exit-hook slot is a variable of the runtime rather than a call, so reading and setting it
// is not a boundary: a hook that puts back its predecessor as its first act cannot be ended by
// a break before it has done so. A break hold is likewise a count in the runtime, and no
// boundary.
#include "platform/runtime/services.h"

#include <charconv>
#include <string>

#include "platform/runtime/runtime.h"

namespace rt {

namespace {

// The current runtime, after the boundary that every service call is.
Runtime& Enter(Service service) {
  Runtime& runtime = Runtime::Current();
  runtime.EnterService(service);
  return runtime;
}

}  // namespace

void WriteText(const Text& text) {
  Runtime& runtime = Enter(Service::WriteText);
  for (std::size_t i = 0; i < text.length(); ++i) runtime.console().Put(text[i]);
  runtime.AfterConsoleWrite();
}

void WriteChar(std::uint8_t ch) {
  Runtime& runtime = Enter(Service::WriteChar);
  runtime.console().Put(ch);
  runtime.AfterConsoleWrite();
}

void WriteNumber(std::int32_t value) {
  Runtime& runtime = Enter(Service::WriteNumber);
  char digits[16] = {};
  const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (const char* p = digits; p != end; ++p) runtime.console().Put(static_cast<std::uint8_t>(*p));
  runtime.AfterConsoleWrite();
}

void WriteLineEnd() {
  Runtime& runtime = Enter(Service::WriteLineEnd);
  runtime.console().Put(Console::kCarriageReturn);
  runtime.console().Put(Console::kLineFeed);
  runtime.AfterConsoleWrite();
}

void SetTextColor(std::uint8_t color) {
  Enter(Service::SetTextColor).console().SetTextColor(color);
}

bool KeyWaiting() { return Runtime::Current().KeyWaiting(); }

void DelayMs(std::uint16_t ms) {
  Runtime& runtime = Runtime::Current();
  pc::Machine& machine = runtime.machine();
  // Measured from the call, so that the delay is n ms however much the entry itself costs.
  const pc::Nanos deadline = machine.clock().Now() + pc::Milliseconds(ms);
  runtime.EnterService(Service::DelayMs);
  if (ms > 0) machine.WaitUntil(deadline);
}

std::uint32_t TimeMs() { return Runtime::Current().TimeMs(); }

bool TimeReached(std::uint32_t ms) { return Runtime::Current().TimeReached(ms); }

void* Allocate(std::uint16_t size) {
  Runtime& runtime = Enter(Service::Allocate);
  const std::int32_t largest = runtime.heap().LargestFreeBlock();
  void* block = runtime.heap().Allocate(size);
  if (block == nullptr) {
    runtime.RunTimeError("a heap block of " + std::to_string(size) +
                         " bytes was asked for, but the largest free block has " +
                         std::to_string(largest));
  }
  return block;
}

void Free(void* block, std::uint16_t size) {
  Runtime& runtime = Enter(Service::Free);
  if (!runtime.heap().Free(block, size)) {
    runtime.RunTimeError("a heap block was freed with " + std::to_string(size) +
                         " bytes, but no block of that size was allocated there");
  }
}

std::int32_t LargestFreeBlock() {
  return Enter(Service::LargestFreeBlock).heap().LargestFreeBlock();
}

bool LoadProfile(std::vector<std::uint8_t>& bytes, std::uint8_t which) {
  ProfileStore* store = Enter(Service::LoadProfile).profile_store(which);
  bytes.clear();
  if (store == nullptr) return false;
  if (store->Load(bytes)) return true;
  bytes.clear();
  return false;
}

bool SaveProfile(std::span<const std::uint8_t> bytes, std::uint8_t which) {
  ProfileStore* store = Enter(Service::SaveProfile).profile_store(which);
  return store != nullptr && store->Save(bytes);
}

void RejectProfile(std::uint8_t which) {
  ProfileStore* store = Enter(Service::RejectProfile).profile_store(which);
  if (store != nullptr) store->Reject();
}

std::uint8_t ToUpper(std::uint8_t ch) {
  Enter(Service::ToUpper);
  return ch >= 'a' && ch <= 'z' ? static_cast<std::uint8_t>(ch - 'a' + 'A') : ch;
}

void EndProgram(std::uint8_t code) {
  Enter(Service::EndProgram);
  throw ProgramEnded{code};
}

BreakHold::BreakHold() : runtime_(Runtime::Current()) { runtime_.HoldBreak(); }

BreakHold::~BreakHold() { runtime_.ReleaseBreak(); }

ExitHook CurrentExitHook() { return Runtime::Current().exit_hook(); }

void SetExitHook(ExitHook hook) { Runtime::Current().set_exit_hook(hook); }

}  // namespace rt
