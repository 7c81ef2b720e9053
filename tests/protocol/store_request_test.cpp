// The block-store requests as both ends of the line write and read them: the messages of known
// requests byte for byte, each row's layout read back as written, and lengths that do not fit a
// layout refused.
#include "protocol/store_request.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/handset_protocol.h"

namespace velmora::protocol {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Write(uint8_t code, bool eefull, const StoreParams& p) {
  const StoreRequest* r = FindStoreRequest(code);
  EXPECT_NE(r, nullptr);
  uint8_t out[kMaxFrameData] = {};
  const uint8_t onLine = static_cast<uint8_t>(eefull ? code + kEefullOffset : code);
  return Bytes(out, out + WriteStoreRequest(*r, onLine, p, out));
}

TEST(StoreRequest, MessagesOfKnownRequests) {
  const uint8_t abc[] = {0xAA, 0xBB, 0xCC};
  const uint8_t five = 0x05;
  const struct {
    const char* what;
    Bytes got;
    Bytes want;
  } cases[] = {
      {"GetMaxLogicalBlock", Write(kCmdGetMaxLogicalBlock, false, {}), {0x06}},
      {"CloseBlock of Eefull 5005", Write(kCmdCloseBlock, true, {.number = 5005}),
       {0x13, 0x8D, 0x13}},
      {"CreateBlock Eelite 100, size 30, version 2",
       Write(kCmdCreateBlock, false, {.number = 100, .sizeOrOffset = 30, .version = 2}),
       {0x01, 0x64, 0x00, 0x1E, 0x00, 0x02}},
      {"WriteBlockChunk Eelite 100 at 0: AA BB CC",
       Write(kCmdWriteBlockChunk, false, {.number = 100, .count = 3, .data = abc}),
       {0x02, 0x64, 0x00, 0x00, 0x00, 0xAA, 0xBB, 0xCC}},
      {"ReadBlockChunk Eelite 100, offset 20, count 10",
       Write(kCmdReadBlockChunk, false, {.number = 100, .sizeOrOffset = 20, .count = 10}),
       {0x04, 0x64, 0x00, 0x14, 0x00, 0x0A, 0x00}},
      {"WriteBlockPart 5005 at 14: 05",
       Write(kCmdWriteBlockPart, false, {.number = 5005, .sizeOrOffset = 14, .count = 1, .data = &five}),
       {0x1A, 0x8D, 0x13, 0x0E, 0x00, 0x05}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.got, c.want);
  }
}

// What the host writes by a row, the handset reads back by the same row: every field the
// layout carries, nothing it does not.
TEST(StoreRequest, EveryRowReadsBackWhatItWrote) {
  const uint8_t data[] = {1, 2, 3, 4};
  const StoreParams sent{.number = 0x1234, .sizeOrOffset = 0x0506, .count = 4, .version = 9, .data = data};
  for (const StoreRequest& r : kStoreRequests) {
    SCOPED_TRACE(static_cast<int>(r.code));
    uint8_t out[kMaxFrameData] = {};
    const size_t n = WriteStoreRequest(r, r.code, sent, out);
    ASSERT_GE(n, 1u);
    EXPECT_EQ(out[0], r.code);
    StoreParams got;
    ASSERT_TRUE(ReadStoreRequest(r, out + 1, n - 1, &got));
    const size_t fixed = LayoutBytes(r.layout);
    EXPECT_EQ(got.number, fixed >= 2 ? sent.number : 0);
    EXPECT_EQ(got.sizeOrOffset, fixed >= 4 ? sent.sizeOrOffset : 0);
    EXPECT_EQ(got.version, r.layout == RequestLayout::NumberSizeVersion ? sent.version : 0);
    const bool counted = r.layout == RequestLayout::NumberOffsetCount || LayoutCarriesData(r.layout);
    EXPECT_EQ(got.count, counted ? sent.count : 0);
    if (LayoutCarriesData(r.layout)) {
      EXPECT_EQ(Bytes(got.data, got.data + got.count), Bytes(data, data + 4));
    }

    // One byte short, or one over where nothing more is carried: damaged on the way.
    if (fixed > 0) {
      EXPECT_FALSE(ReadStoreRequest(r, out + 1, fixed - 1, &got));
    }
    if (!LayoutCarriesData(r.layout)) {
      EXPECT_FALSE(ReadStoreRequest(r, out + 1, n, &got));
    }
  }
}

TEST(StoreRequest, CodesOnTheLineFindTheirRowAndArea) {
  const struct {
    uint8_t code;
    const StoreRequest* row;
    bool eefull;
  } cases[] = {
      {0x01, FindStoreRequest(kCmdCreateBlock), false},
      {0x11, FindStoreRequest(kCmdCreateBlock), true},
      {0x17, FindStoreRequest(kCmdDeleteBlock), true},
      {0x1A, FindStoreRequest(kCmdWriteBlockPart), false},
      {0x16, nullptr, false},  // GetMaxLogicalBlock has no Eefull code
      {0x19, nullptr, false},
      {0x00, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    bool eefull = false;
    EXPECT_EQ(FindStoreRequest(c.code, &eefull), c.row);
    if (c.row != nullptr) {
      EXPECT_EQ(eefull, c.eefull);
    }
  }
}

}  // namespace
}  // namespace velmora::protocol
