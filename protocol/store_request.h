// A block-store request's message: the code for its area, then the parameters its row of
// kStoreRequests lays out. The host writes it and the simulated handset reads it with these two
// functions, so a layout is spelled out once for both ends of the line.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/handset_protocol.h"

namespace velmora::protocol {

// What a request carries besides its code; which of them travel is the request's layout.
struct StoreParams {
  uint16_t number = 0;
  uint16_t sizeOrOffset = 0;
  uint16_t count = 0;  // data bytes written, or bytes to read
  uint8_t version = 0;
  const uint8_t* data = nullptr;
};

// Writes the code and the parameters into out (room for kMaxFrameData bytes; the caller has
// checked a data count against the frame) and returns the bytes written, without the check byte.
size_t WriteStoreRequest(const StoreRequest& request, uint8_t code, const StoreParams& params,
                         uint8_t* out);

// Takes apart the n parameter bytes after the code (data points into them). False when n does
// not fit the layout: the request was damaged on the way.
bool ReadStoreRequest(const StoreRequest& request, const uint8_t* bytes, size_t n,
                      StoreParams* params);

}  // namespace velmora::protocol
