#include "platform/standard_streams.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace velmora {
namespace {

std::FILE* Stream(StandardStream stream) {
  return stream == StandardStream::Input ? stdin : stream == StandardStream::Output ? stdout : stderr;
}

}  // namespace

void UseBinaryStandardStreams() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

bool IsTerminal(StandardStream stream) { return _isatty(_fileno(Stream(stream))) != 0; }

}  // namespace velmora
