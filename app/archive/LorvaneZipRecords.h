#pragma once
#include <cstddef>
#include <cstdint>

// The ZIP records' signatures and fixed sizes, as the archive's writer and the dump of a cut
// archive read them.
constexpr uint32_t kZipLocalMagic = 0x04034b50;
constexpr uint32_t kZipCentralMagic = 0x02014b50;
constexpr uint32_t kZipEndMagic = 0x06054b50;
constexpr uint32_t kZip64EndMagic = 0x06064b50;
constexpr uint32_t kZip64LocatorMagic = 0x07064b50;
constexpr uint32_t kZipDescriptorMagic = 0x08074b50;
constexpr size_t kZipLocalSize = 30;
constexpr size_t kZipCentralSize = 46;
constexpr size_t kZipEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
// A 32-bit size or offset whose value is in a ZIP64 record or extra field.
constexpr uint32_t kZipInZip64 = 0xFFFFFFFF;
