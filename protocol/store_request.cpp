#include "protocol/store_request.h"

#include <cstring>

namespace velmora::protocol {

namespace {

uint8_t* Put16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v & 0xFF);
  out[1] = static_cast<uint8_t>(v >> 8);
  return out + 2;
}

uint16_t Get16(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

}  // namespace

size_t WriteStoreRequest(const StoreRequest& request, uint8_t code, const StoreParams& p,
                         uint8_t* out) {
  uint8_t* m = out;
  *m++ = code;
  switch (request.layout) {
    case RequestLayout::None: break;
    case RequestLayout::Number: m = Put16(m, p.number); break;
    case RequestLayout::NumberSizeVersion:
      m = Put16(Put16(m, p.number), p.sizeOrOffset);
      *m++ = p.version;
      break;
    case RequestLayout::NumberOffsetCount:
      m = Put16(Put16(Put16(m, p.number), p.sizeOrOffset), p.count);
      break;
    case RequestLayout::NumberOffsetData:
      m = Put16(Put16(m, p.number), p.sizeOrOffset);
      if (p.count > 0) std::memcpy(m, p.data, p.count);
      m += p.count;
      break;
  }
  return static_cast<size_t>(m - out);
}

bool ReadStoreRequest(const StoreRequest& request, const uint8_t* b, size_t n, StoreParams* p) {
  const size_t fixed = LayoutBytes(request.layout);
  if (LayoutCarriesData(request.layout) ? n < fixed : n != fixed) return false;
  *p = StoreParams{};
  if (fixed >= 2) p->number = Get16(b);
  if (fixed >= 4) p->sizeOrOffset = Get16(b + 2);
  switch (request.layout) {
    case RequestLayout::NumberSizeVersion: p->version = b[4]; break;
    case RequestLayout::NumberOffsetCount: p->count = Get16(b + 4); break;
    case RequestLayout::NumberOffsetData:
      p->count = static_cast<uint16_t>(n - fixed);
      p->data = b + fixed;
      break;
    default: break;
  }
  return true;
}

}  // namespace velmora::protocol
