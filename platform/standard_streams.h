// The program's standard streams. Output and error carry the log byte for byte as on every
// system: Windows' C runtime would otherwise turn each LF into CR LF on the way out.
#pragma once

namespace velmora {

enum class StandardStream { Input, Output, Error };

void UseBinaryStandardStreams();

// Whether the stream is a terminal a person may be at (a console on Windows), not a file or a
// pipe: a question is asked, a bar of progress drawn, only there.
bool IsTerminal(StandardStream stream);

}  // namespace velmora
