// How the map's area codes and numbers reach the block store, shared by the engine's parts.
#pragma once

#include <cstdint>
#include <string_view>

#include "handset/block_store.h"
#include "mapfile/mapfile.h"

namespace velmora {

// The block store's areas: the map's area code, the store's area, the name the log, the plan
// and the run record give it, and the word of a handset backup file.
struct StoreAreaNames {
  uint8_t code;
  StoreArea area;
  const char* name;
  const char* word;
};
inline constexpr StoreAreaNames kStoreAreas[] = {
    {kAreaEelite, StoreArea::Eelite, "Eelite", "eelite"},
    {kAreaEefull, StoreArea::Eefull, "Eefull", "eefull"},
};

// The row of an area code; null for codes that name no area.
inline const StoreAreaNames* FindStoreArea(uint8_t code) {
  for (const StoreAreaNames& row : kStoreAreas)
    if (row.code == code) return &row;
  return nullptr;
}

// Maps a record's area code onto the block store; false for codes that name no area.
inline bool StoreAreaOf(uint8_t code, StoreArea* area) {
  const StoreAreaNames* row = FindStoreArea(code);
  if (row != nullptr) *area = row->area;
  return row != nullptr;
}

// "Eelite", "Eefull", "none" for a code that names no area.
inline const char* AreaName(uint8_t code) {
  const StoreAreaNames* row = FindStoreArea(code);
  return row != nullptr ? row->name : "none";
}

// A handset backup's word for an area and back; false for a word that names none.
inline const char* AreaWord(uint8_t code) {
  const StoreAreaNames* row = FindStoreArea(code);
  return row != nullptr ? row->word : "none";
}
inline bool AreaOfWord(std::string_view word, uint8_t* code) {
  for (const StoreAreaNames& row : kStoreAreas)
    if (word == row.word) return *code = row.code, true;
  return false;
}

// The handset takes numbers and sizes as 16-bit values and versions as a byte.
inline uint16_t Low16(int32_t value) { return static_cast<uint16_t>(value); }
inline uint8_t Low8(int32_t value) { return static_cast<uint8_t>(value); }

}  // namespace velmora
