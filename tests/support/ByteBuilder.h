#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "id3/moxID3.h"

// Tiny builders for test fixtures, so a case reads as the bytes it tests.
using Bytes = std::vector<uint8_t>;

// The bytes of a string.
Bytes B(std::string_view text);
// The bytes of a string literal, embedded zero bytes included.
template <size_t N>
Bytes B(const char (&literal)[N]) {
  return Bytes(literal, literal + N - 1);
}
// Explicit byte values.
Bytes B(std::initializer_list<int> values);
// Text as UTF-16 little-endian units, without mark or terminator.
Bytes UTF16LE(std::u16string_view text);
// Concatenation.
Bytes Cat(std::initializer_list<Bytes> parts);
// n zero bytes.
Bytes Zeros(size_t n);

// Numbers stored big-endian.
Bytes U16BE(uint16_t v);
Bytes U32BE(uint32_t v);
// Unsynchronisation as a tagger writes it: a zero byte after every FF.
Bytes Unsynchronise(const Bytes& body);

// An ID3v2.2 frame: identifier, 24-bit size, body.
Bytes Frame22(std::string_view id, const Bytes& body);
// An ID3v2.3 frame: identifier, plain 32-bit size, two flag bytes, body.
Bytes Frame23(std::string_view id, const Bytes& body, uint8_t flags1 = 0, uint8_t flags2 = 0);
// An ID3v2.4 frame: identifier, syncsafe size, two flag bytes, body.
Bytes Frame24(std::string_view id, const Bytes& body, uint8_t flags1 = 0, uint8_t flags2 = 0);
// A whole tag: "ID3", version, revision 0, flags, syncsafe size of the body, the body.
Bytes Tag(int major, const Bytes& body, uint8_t flags = 0);

// A container loaded from `bytes`; failures that leave the load are swallowed (see loadError).
struct LoadedTag {
  std::unique_ptr<TmoxID3> tag = std::make_unique<TmoxID3>();
  std::string loadError;  // empty when the load completed
  bool failed = false;
};
LoadedTag LoadTag(const Bytes& bytes);

// Registers a class for the lifetime of the object, so a test leaves the registries as it
// found them.
class ScopedRegistration {
public:
  ScopedRegistration(TmoxID3Registry registry, const ID3ItemClass& cls) : registry_(registry), cls_(cls) {
    RegisterClass(registry, cls);
  }
  ~ScopedRegistration() { UnregisterClass(registry_, cls_); }
  ScopedRegistration(const ScopedRegistration&) = delete;
  ScopedRegistration& operator=(const ScopedRegistration&) = delete;

private:
  TmoxID3Registry registry_;
  const ID3ItemClass& cls_;
};

// UTF-8 of a reader text, for readable assertions.
std::string U8(std::u16string_view text);
// The frames of a loaded tag, without its headers and ID3v1 item.
std::vector<TmoxID3Item*> Frames(const TmoxID3& tag);
// The class name of each child, in order.
std::vector<std::string> ChildClasses(const TmoxID3& tag);
