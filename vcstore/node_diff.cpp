// Placeholder until the line diff lands: result nodes carry only their names.
#include "vcstore/node.h"

namespace mrw {

std::unique_ptr<iFileSystemObj> File::diff(const iFileSystemObj* other) const {
  auto result = std::make_unique<File>();
  result->name = "diff(" + name + " , " + (other != nullptr ? other->name : std::string("null")) + ")";
  return result;
}

std::unique_ptr<iFileSystemObj> Directory::diff(const iFileSystemObj* other) const {
  auto result = std::make_unique<Directory>();
  result->name = "diff(" + name + " , " + (other != nullptr ? other->name : std::string("null")) + ")";
  return result;
}

}  // namespace mrw
