// The runtime services that the programs and the driver call: console output, the keyboard,
// the millisecond delay and the time since start, the heap, the saved profile, upper-casing,
// texts, and ending the program through the exit-hook chain. Each call acts on the current
// runtime (see runtime.h) and is an instruction boundary of the current machine.
//
// This is the whole of the runtime a program sees: the runtime itself is known here by name
// only, for a program to hand to RunProgram, so nothing here reaches the machine behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <vector>

#include "platform/runtime/text.h"

namespace rt {

class Runtime;

// Console output at the cursor in the current attribute. CR goes to the left edge; LF one line
// down in the same column, scrolling at the bottom; BS one column left, not past the edge; BEL
// rings the bell. Every other byte, 128 to 255 included, is drawn as its glyph; the cursor wraps
// at the right edge.
void WriteText(const Text& text);
void WriteChar(std::uint8_t ch);
void WriteNumber(std::int32_t value);  // decimal, minus sign when negative, no fill
void WriteLineEnd();                   // CR LF

// Foreground (bits 0-3) and blink (bit 7) of the current attribute replaced, background kept;
// a colour of 16 or more gives foreground colour mod 16 with blink.
void SetTextColor(std::uint8_t color);

// True while a keystroke waits in the keyboard buffer; removes nothing.
bool KeyWaiting();

// Waits about `ms` milliseconds with interrupts served (none for 0).
void DelayMs(std::uint16_t ms);

// Milliseconds since the runtime started, on the machine's clock (virtual time where the
// machine runs in it), as a DOS program reads the BIOS tick count. The count wraps to 0 after
// 2^32 ms, some 49.7 days: compare times by their difference, or with TimeReached. A look, as
// the key test is: a loop that reads the time still idles at its key test.
std::uint32_t TimeMs();
// True once TimeMs() has reached `ms`, compared across the wrap (a deadline up to 2^31 ms, some
// 24.8 days, ahead; one further ahead reads as reached). While it is false the runtime knows the
// deadline: a key test that lets the machine idle wakes for it at the latest, never sleeps past
// it and never stalls before it, and in real time that wait is a single sleep to its time. Of
// several deadlines asked about between two key tests, the earliest counts; a loop that waits
// on a deadline asks about it every time round, and asks before its key test: the runtime
// learns of a new deadline only when it is asked, and a key test made before that may idle to
// the next event of before, which can come later than the deadline. A look, like TimeMs:
//   while (!rt::TimeReached(deadline) && !serial::CharReady(1) && !rt::KeyWaiting()) {}
bool TimeReached(std::uint32_t ms);

// Heap blocks. Allocating more than the largest free block, or freeing a block that was not
// allocated with that size, ends the program with a run-time error report.
void* Allocate(std::uint16_t size);
void Free(void* block, std::uint16_t size);
std::int32_t LargestFreeBlock();

// The program's saved profile (profile_store.h): the bytes saved last, and a save that replaces
// them whole. LoadProfile is false, with `bytes` empty, when the runtime has no store, nothing
// was saved or it cannot be read; SaveProfile is false when the runtime has no store or the
// save failed. What the bytes mean is the program's own affair: a program that cannot read
// what LoadProfile gave as its profile says so with RejectProfile, and a save then fails rather
// than replace them.
// `which` chooses one of the program's profiles, 0 the first (RuntimeConfig::profile_store).
bool LoadProfile(std::vector<std::uint8_t>& bytes, std::uint8_t which = 0);
bool SaveProfile(std::span<const std::uint8_t> bytes, std::uint8_t which = 0);
void RejectProfile(std::uint8_t which = 0);

// Only a to z change, to A to Z.
std::uint8_t ToUpper(std::uint8_t ch);

// Ends the program with `code`: the exit-hook chain runs, then the program runner returns it.
[[noreturn]] void EndProgram(std::uint8_t code);

// Holds the user break off while it lives, for a few steps that must not be cut short by the
// end of the program: a break that comes meanwhile (the interrupt signal or a Ctrl-Break) stays
// pending and is taken at the first boundary after the last hold has ended, a Ctrl-Break at the
// end of the first console write. Holds nest. Beginning and ending one is no boundary, so a
// hold changes nothing but where a break strikes. The steps held must not wait for anything:
// a break is put off, never kept waiting on the line or the user.
class BreakHold {
 public:
  BreakHold();
  ~BreakHold();
  BreakHold(const BreakHold&) = delete;
  BreakHold& operator=(const BreakHold&) = delete;

 private:
  Runtime& runtime_;
};

// The exit hook: one global slot for a procedure without arguments, empty at start. When the
// program ends, however it ends, the runtime empties the slot and calls what it held, until it
// stays empty. An installer saves the hook it replaces and reinstalls it when its own runs.
// The slot is a variable, not a call: reading or setting it is no instruction boundary.
using ExitHook = void (*)();
ExitHook CurrentExitHook();
void SetExitHook(ExitHook hook);

// Runs a program on `runtime` (program_runner.cpp): the start-up steps in order (the driver's
// initialisation among them), then `main`. However the program ends (its main returns,
// EndProgram, a user break, a run-time error) the exit-hook chain runs, last installed first,
// and the exit code is returned: 0 when main returns, unless a user break was still pending then.
// The main program is a callable, so that what a program is run with (the modem's ports and
// speed, say) travels with it rather than through a variable of the program's.
using ProgramStep = void (*)();
using ProgramMain = std::function<void()>;
int RunProgram(Runtime& runtime, std::initializer_list<ProgramStep> startup,
               const ProgramMain& main);

}  // namespace rt
