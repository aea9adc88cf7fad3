// The client road's input and output over C++ streams, for the engine and
// the tests (the lean front door uses its descriptors).
#pragma once

#include <istream>
#include <ostream>

#include "cli/client_io.h"

class StreamTextOut final : public TextOut {
 public:
  explicit StreamTextOut(std::ostream& stream) : stream_(stream) {}
  void Write(std::string_view text) override {
    stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
    stream_.flush();
  }

 private:
  std::ostream& stream_;
};

class StreamLineIn final : public LineIn {
 public:
  explicit StreamLineIn(std::istream& stream) : stream_(stream) {}
  bool ReadLine(std::string& line) override { return static_cast<bool>(std::getline(stream_, line)); }

 private:
  std::istream& stream_;
};
