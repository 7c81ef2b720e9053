// What an interrupt request says on standard error, the same on both systems. For the interrupt
// handlers of platform/ only: written from a signal handler or a console control handler, so
// each is a plain array whose size is known without a call.
#pragma once

namespace velmora::interrupt_texts {

// A request while the Eelite blocks are being written back.
inline constexpr char kAnnouncement[] =
    "\nInterrupted: the Eelite blocks are being written back into the handset; finishing that "
    "first, then ending.\n";

// The first request to a line of handsets.
inline constexpr char kStopAnnouncement[] =
    "\nStopping after the handset on the line; interrupt again to stop it before its next "
    "block.\n";

// The second request to a line of handsets.
inline constexpr char kCutAnnouncement[] =
    "\nStopping the handset on the line before its next block, keeping its record; interrupt "
    "again to end at once.\n";

}  // namespace velmora::interrupt_texts
