// Texts of at most 255 bytes with an explicit length, compared and searched byte for byte.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace rt {

class Text {
 public:
  static constexpr std::size_t kMaxLength = 255;

  constexpr Text() = default;
  // Cut at 255 bytes.
  Text(std::string_view bytes);  // NOLINT: texts are written as literals throughout
  Text(const char* bytes) : Text(std::string_view(bytes)) {}  // NOLINT

  std::size_t length() const { return length_; }
  bool empty() const { return length_ == 0; }
  std::uint8_t operator[](std::size_t i) const { return bytes_[i]; }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), length_}; }
  std::string str() const { return std::string(view()); }

  // Appends; whatever would pass 255 bytes is dropped.
  void Append(std::uint8_t ch);
  void Append(const Text& other);
  void Clear() { length_ = 0; }

 private:
  std::array<std::uint8_t, kMaxLength> bytes_{};
  std::size_t length_ = 0;
};

// 1-based position of the first occurrence of `pattern` in `text`; 0 if there is none, or if
// the pattern is empty or longer than the text.
std::size_t Find(const Text& pattern, const Text& text);
// Same length and the same bytes.
bool Equal(const Text& a, const Text& b);
// `a` followed by `b`, cut at 255.
Text Concat(const Text& a, const Text& b);

}  // namespace rt
