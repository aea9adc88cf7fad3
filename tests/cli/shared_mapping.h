// A file mapped shared by the test, written through the mapping as another
// program would: the first write to a page moves the file's times, a later
// write to the same page before the kernel writes it back changes the bytes
// and leaves size, times and inode as they were.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace testing_mw {

class SharedMapping {
 public:
  // Maps the whole file (which must not be empty); ok() says whether it could.
  explicit SharedMapping(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* at = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (at != MAP_FAILED) {
        bytes_ = static_cast<char*>(at);
        size_ = static_cast<std::size_t>(st.st_size);
      }
    }
    ::close(fd);
  }
  ~SharedMapping() {
    if (bytes_ != nullptr) ::munmap(bytes_, size_);
  }
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  bool ok() const { return bytes_ != nullptr; }
  void Put(std::size_t at, char byte) {
    if (at < size_) bytes_[at] = byte;
  }

 private:
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace testing_mw
