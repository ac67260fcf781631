// Where keystrokes come from besides the scripted keyboard buffer: the terminal on Linux.
#pragma once

namespace rt {

class KeySource {
 public:
  virtual ~KeySource() = default;
  // True while a keystroke is waiting; must not consume it.
  virtual bool KeyWaiting() = 0;
  // False when there is no keyboard at all (standard input at end of file).
  virtual bool present() { return true; }
};

}  // namespace rt
