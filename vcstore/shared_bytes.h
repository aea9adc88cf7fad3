// File contents that several holders share without a copy: a file's working
// copy and the version record made from it hold one buffer, as do the
// records a load builds from one read. A value is never changed in place;
// assigning replaces the whole. Copies share the buffer, and the count is
// atomic, so a copy may be read on any thread while the holder moves on.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

class SharedBytes {
 public:
  SharedBytes() = default;
  // Implicit: every place that made a std::string of contents keeps doing so.
  SharedBytes(std::string bytes) { *this = std::move(bytes); }
  SharedBytes(const char* text) : SharedBytes(std::string(text)) {}

  SharedBytes& operator=(std::string bytes) {
    if (bytes.empty()) {
      held_.reset();
    } else {
      held_ = std::make_shared<const std::string>(std::move(bytes));
    }
    return *this;
  }
  SharedBytes& operator=(const char* text) { return *this = std::string(text); }

  const std::string& str() const { return held_ ? *held_ : Empty(); }
  operator const std::string&() const { return str(); }

  std::size_t size() const { return held_ ? held_->size() : 0; }
  bool empty() const { return size() == 0; }
  void clear() { held_.reset(); }
  const char* data() const { return str().data(); }
  std::string::const_iterator begin() const { return str().begin(); }
  std::string::const_iterator end() const { return str().end(); }
  // True when the two hold one buffer (no byte comparison needed).
  bool SharesWith(const SharedBytes& other) const { return held_ == other.held_; }

  friend bool operator==(const SharedBytes& a, const SharedBytes& b) { return a.SharesWith(b) || a.str() == b.str(); }
  friend bool operator==(const SharedBytes& a, const std::string& b) { return a.str() == b; }
  friend bool operator==(const SharedBytes& a, const char* b) { return a.str() == b; }

 private:
  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }
  std::shared_ptr<const std::string> held_;  // null for no bytes
};
