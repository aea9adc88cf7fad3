// Where the client road reads piped lines and writes the answers and its
// notices. The lean front door reads and writes its descriptors
// (platform/standard_streams.h): it links no C++ stream, whose set-up would
// be a good part of a forwarded command's own start. The engine and the
// tests hand streams (StreamLineIn, StreamTextOut in cli/client_streams.h).
#pragma once

#include <string>
#include <string_view>

// Text written out at once (nothing left in a buffer).
class TextOut {
 public:
  virtual void Write(std::string_view text) = 0;

 protected:
  ~TextOut() = default;
};

// Lines read in, as std::getline reads them: the LF is not kept, a last line
// without one counts, false at the end with nothing read.
class LineIn {
 public:
  virtual bool ReadLine(std::string& line) = 0;

 protected:
  ~LineIn() = default;
};
