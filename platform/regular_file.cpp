// Reading a whole regular file, the same on every system over the opening and the size that
// each system answers in its own file.
#include "platform/regular_file.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace velmora {

bool ReadRegularFile(const std::string& path, std::string* bytes, std::string* why,
                     size_t maxBytes) {
  std::FILE* f = OpenRegularFileStream(path, why);
  if (f == nullptr) return false;
  const auto fail = [&](const std::string& reason) {
    if (why != nullptr) *why = reason;
    std::fclose(f);
    return false;
  };
  int64_t size = 0;
  if (!StreamSize(f, &size) || size < 0) return fail("cannot tell its size");
  if (static_cast<unsigned long long>(size) > maxBytes) {
    return fail("larger than " + std::to_string(maxBytes) + " bytes");
  }
  std::string buffer;
  try {
    buffer.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
  // A file that shrank since its size was taken yields what is there; one that grew is read up
  // to the size taken.
  const size_t got = std::fread(buffer.data(), 1, buffer.size(), f);
  if (got < buffer.size() && std::ferror(f) != 0) return fail(std::strerror(errno));
  std::fclose(f);
  buffer.resize(got);
  if (bytes != nullptr) bytes->swap(buffer);
  return true;
}

}  // namespace velmora
