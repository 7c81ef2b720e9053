// Files that must never be seen half-written: a record replaced as a whole, and an audit trail
// that only ever grows by whole lines. Bytes are written as given (no text-mode translation), so
// a record has the same bytes on every system.
#pragma once

#include <cstdint>
#include <string>

namespace velmora {

// Writes bytes to a new file beside path, pushes it to the disk and renames it over path: a
// reader finds the old content or the new, never a part. False with the reason in *why (the
// temporary file is removed then, and path is left as it was).
bool ReplaceFileWhole(const std::string& path, const std::string& bytes, std::string* why);

// Appends one line (which should end with "\n") to path, creating it when missing. Appenders
// of other processes wait for each other; a write that fails part-way is cut back, so the file
// only ever holds whole lines. False with the reason in *why.
bool AppendWholeLine(const std::string& path, const std::string& line, std::string* why);

// Writes bytes to a new file at path that only the user may read (mode 0600), pushed to the
// disk with its folder entry. Fails when anything exists at path (a symlink included): a copy
// of a handset's blocks never lands on another file or through a link. A write that fails
// part-way (a full disk) removes what it created, so no empty or cut copy is left behind.
// False with the reason in *why.
bool CreateFileWhole(const std::string& path, const std::string& bytes, std::string* why);

// A file that grows while the program runs (a wire recording): opened once, each Write handed
// straight to the system, so that a program that dies leaves everything written before.
class GrowingFile {
 public:
  GrowingFile() = default;
  ~GrowingFile() { Close(); }
  GrowingFile(const GrowingFile&) = delete;
  GrowingFile& operator=(const GrowingFile&) = delete;

  // Creates path, or empties the regular file of its own there; a device, FIFO, folder, socket or
  // symlink is refused (checked before the open and again on what was opened), and the open
  // never blocks. False with the reason in *why.
  bool Open(const std::string& path, std::string* why);
  // Appends bytes; false when the system did not take all of them.
  bool Write(const std::string& bytes);
  void Close();
  bool is_open() const { return handle_ != kNone; }

 private:
  static constexpr intptr_t kNone = -1;
  intptr_t handle_ = kNone;  // a descriptor, or a HANDLE on Windows
};

}  // namespace velmora
