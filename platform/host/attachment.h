// The guard a join of two objects returns: when it goes, the join is undone. Whoever keeps it
// declares it after both objects, so it goes before either, and every way out of the scope, an
// exception included, undoes the join before what it joined is gone. A guard that is moved
// from undoes nothing; the one it was moved to does.
#pragma once

#include <functional>
#include <utility>

namespace host {

class [[nodiscard]] Attachment {
 public:
  explicit Attachment(std::function<void()> undo) : undo_(std::move(undo)) {}
  ~Attachment() {
    if (undo_) undo_();
  }
  Attachment(Attachment&& other) noexcept : undo_(std::exchange(other.undo_, nullptr)) {}
  Attachment& operator=(Attachment&&) = delete;
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

 private:
  std::function<void()> undo_;
};

}  // namespace host
