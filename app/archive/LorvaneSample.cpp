/*
 * Turns a TSample into one string and back. PackSample writes each field as a 32-bit length
 * followed by its bytes: path, then where, then the report's item count, then each UTF-16 item.
 * UnpackSample reads them in that same order through TUnpacker, which takes each count and byte
 * run off the front of the packed view.
 */
#include "app/archive/LorvaneSample.h"

#include <cstdint>
#include <cstring>

namespace {

// Appends count, then bytes bytes of data.
void Put(std::string& packed, size_t count, const void* data, size_t bytes) {
  // The count is written as the host's four bytes, and Count reads it back the same way with
  // memcpy.
  const auto n = static_cast<uint32_t>(count);
  packed.append(reinterpret_cast<const char*>(&n), sizeof n);
  if (bytes > 0) packed.append(static_cast<const char*>(data), bytes);
}

// Takes what Put appended from the front of packed.
class TUnpacker {
public:
  explicit TUnpacker(std::string_view packed) : packed_(packed) {}
  uint32_t Count() {
    uint32_t n = 0;
    std::memcpy(&n, packed_.data(), sizeof n);
    packed_.remove_prefix(sizeof n);
    return n;
  }
  std::string_view Bytes(size_t n) {
    const std::string_view taken = packed_.substr(0, n);
    packed_.remove_prefix(n);
    return taken;
  }

private:
  std::string_view packed_;
};

}  // namespace

std::string PackSample(const TSample& sample) {
  // Names every field: a field added to TSample fails to compile here until it is packed.
  const auto& [path, report, where] = sample;
  // 12 is the three 4-byte counts (path, where, report). Each report item adds its own 4-byte
  // count and 2 bytes per UTF-16 unit. For example, a 5-byte path, an empty where and one item of
  // 3 units come to 12 + 5 + 0 + 4 + 6 = 27.
  size_t size = 12 + path.size() + where.size();
  for (const std::u16string& item : report) size += 4 + 2 * item.size();
  std::string packed;
  packed.reserve(size);
  Put(packed, path.size(), path.data(), path.size());
  Put(packed, where.size(), where.data(), where.size());
  // The report's count carries no bytes of its own; its items follow, each with its own count.
  Put(packed, report.size(), nullptr, 0);
  for (const std::u16string& item : report) Put(packed, item.size(), item.data(), 2 * item.size());
  return packed;
}

TSample UnpackSample(std::string_view packed) {
  TUnpacker from(packed);
  TSample sample;
  auto& [path, report, where] = sample;
  path = from.Bytes(from.Count());
  where = from.Bytes(from.Count());
  report.resize(from.Count());
  for (std::u16string& item : report) {
    item.resize(from.Count());
    // Bytes takes twice the unit count. The copy goes through memcpy because the packed string
    // gives no char16_t alignment.
    std::memcpy(item.data(), from.Bytes(2 * item.size()).data(), 2 * item.size());
  }
  return sample;
}
