// Windows: the attributes tell a folder from a file before anything is opened; once open, only a
// disk file is a regular file (a console, a COM port, NUL or a pipe is not). Opening any of them
// returns at once.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>


#include "platform/regular_file.h"
#include "platform/win32/text.h"

namespace velmora {

int OpenRegularFile(const std::string& path, std::string* why) {
  const std::wstring wide = Utf8ToWide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (why != nullptr) *why = kNotARegularFile;
    return -1;
  }
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (why != nullptr) *why = FileErrorText(GetLastError());
    return -1;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    if (why != nullptr) *why = kNotARegularFile;
    CloseHandle(h);
    return -1;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    if (why != nullptr) *why = "out of file descriptors";
    CloseHandle(h);
  }
  return fd;
}

std::FILE* OpenRegularFileStream(const std::string& path, std::string* why) {
  const int fd = OpenRegularFile(path, why);
  if (fd < 0) return nullptr;
  std::FILE* f = _fdopen(fd, "rb");
  if (f == nullptr) {
    if (why != nullptr) *why = "cannot open a stream on the file";
    _close(fd);
  }
  return f;
}

bool StreamSize(std::FILE* f, int64_t* size) {
  struct _stat64 st;
  if (_fstat64(_fileno(f), &st) != 0) return false;
  *size = static_cast<int64_t>(st.st_size);
  return true;
}

bool SeekStream(std::FILE* f, int64_t position) {
  return position >= 0 && _fseeki64(f, position, SEEK_SET) == 0;
}

}  // namespace velmora
