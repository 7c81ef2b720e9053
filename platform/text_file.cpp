// What text-mode files do alike on every system; the reading and the translation are in the
// file of each system.
#include "platform/text_file.h"

namespace velmora {

TextModeFile::~TextModeFile() { Close(); }

bool TextModeFile::Write(const char* text, size_t length) {
  if (file_ == nullptr) return false;
  if (length == 0) return !failed_;
  if (text == nullptr || !WriteLines(text, length)) failed_ = true;
  return !failed_;
}

bool TextModeFile::Close() {
  if (file_ == nullptr) return !failed_;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  if (!closed) failed_ = true;
  return !failed_;
}

}  // namespace velmora
