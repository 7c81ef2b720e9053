// POSIX: O_NONBLOCK makes open() return at once on a FIFO without a writer; fstat then tells a
// regular file from everything else before a single byte is read.
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace velmora {

int OpenRegularFile(const std::string& path, std::string* why) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (why != nullptr) *why = std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (why != nullptr) *why = kNotARegularFile;
    ::close(fd);
    return -1;
  }
  // Reads of a regular file never block; clearing the flag keeps later code from seeing EAGAIN
  // on file systems that honour it anyway.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::FILE* OpenRegularFileStream(const std::string& path, std::string* why) {
  const int fd = OpenRegularFile(path, why);
  if (fd < 0) return nullptr;
  std::FILE* f = fdopen(fd, "rb");
  if (f == nullptr) {
    if (why != nullptr) *why = std::strerror(errno);
    ::close(fd);
  }
  return f;
}

bool StreamSize(std::FILE* f, int64_t* size) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return false;
  *size = static_cast<int64_t>(st.st_size);
  return true;
}

bool SeekStream(std::FILE* f, int64_t position) {
  return position >= 0 && fseeko(f, static_cast<off_t>(position), SEEK_SET) == 0;
}

}  // namespace velmora
