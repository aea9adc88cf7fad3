#include "support/work_bounds.h"

#include <charconv>
#include <string>

#include "support/disk_io.h"
#include "support/roots.h"
#include "support/text.h"

namespace {

void ReadBound(const std::string& value, int& bound) {
  int read = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), read);
  if (error == std::errc() && end == value.data() + value.size() && read >= 1 && read <= kMostWorkBound)
    bound = read;
}

}  // namespace

WorkBounds LoadWorkBounds() {
  WorkBounds bounds;
  for (const std::string& line : ReadLineList(MainConfigPath())) {
    if (line[0] == ';' || line[0] == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = ToLowerCopy(Trim(line.substr(0, equals)));
    const std::string value = Trim(line.substr(equals + 1));
    if (key == "bots.maxworkers") ReadBound(value, bounds.maxWorkers);
    if (key == "marrownode.maxtasks") ReadBound(value, bounds.maxNodeTasks);
  }
  return bounds;
}
