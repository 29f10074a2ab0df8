#pragma once
#include <cstdint>

// Byte-order helpers: numbers stored big- or little-endian in bytes.

constexpr uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

constexpr uint32_t Swap32(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

constexpr uint64_t Swap64(uint64_t v) {
  return (static_cast<uint64_t>(Swap32(static_cast<uint32_t>(v))) << 32) | Swap32(static_cast<uint32_t>(v >> 32));
}

// The syncsafe integer of four stored bytes: 7 bits of each, top bits masked off.
constexpr uint32_t DecodeSyncSafe(const uint8_t b[4]) {
  return (uint32_t(b[0] & 0x7F) << 21) | (uint32_t(b[1] & 0x7F) << 14) | (uint32_t(b[2] & 0x7F) << 7) |
         uint32_t(b[3] & 0x7F);
}

// The numbers stored at `p`, big-endian (BE) or little-endian (LE).
constexpr uint16_t LoadBE16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
constexpr uint32_t LoadBE24(const uint8_t* p) { return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2]; }
constexpr uint32_t LoadBE32(const uint8_t* p) { return (uint32_t(p[0]) << 24) | LoadBE24(p + 1); }
constexpr uint64_t LoadBE64(const uint8_t* p) { return (uint64_t(LoadBE32(p)) << 32) | LoadBE32(p + 4); }
constexpr uint16_t LoadLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
constexpr uint32_t LoadLE32(const uint8_t* p) { return LoadLE16(p) | (uint32_t(LoadLE16(p + 2)) << 16); }
constexpr uint64_t LoadLE64(const uint8_t* p) { return LoadLE32(p) | (uint64_t(LoadLE32(p + 4)) << 32); }

// Stores v at `p`, little-endian.
constexpr void StoreLE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
constexpr void StoreLE32(uint8_t* p, uint32_t v) {
  StoreLE16(p, uint16_t(v));
  StoreLE16(p + 2, uint16_t(v >> 16));
}
constexpr void StoreLE64(uint8_t* p, uint64_t v) {
  StoreLE32(p, uint32_t(v));
  StoreLE32(p + 4, uint32_t(v >> 32));
}
