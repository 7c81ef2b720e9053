#include "platform/standard_streams.h"

#include <unistd.h>

namespace velmora {

// POSIX streams carry bytes as they are.
void UseBinaryStandardStreams() {}

bool IsTerminal(StandardStream stream) {
  const int fd = stream == StandardStream::Input    ? STDIN_FILENO
                 : stream == StandardStream::Output ? STDOUT_FILENO
                                                    : STDERR_FILENO;
  return isatty(fd) != 0;
}

}  // namespace velmora
