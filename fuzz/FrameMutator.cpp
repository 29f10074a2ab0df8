// Structure-aware mutation of tags for the container target. An input is split into the tag
// header, its frames (identifier, size field, flags, body) and what follows them; a mutation
// changes one of those parts and writes the tag back, with sizes that agree with the new
// bodies or, on purpose, sizes that do not. Plain byte mutation stays one of the choices, and
// inputs that do not split are mutated byte-wise.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <vector>

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

using Bytes = std::vector<uint8_t>;

struct Frame {
  Bytes id;       // 3 or 4 bytes
  uint32_t size;  // the size the frame header states
  Bytes flags;    // 0 or 2 bytes
  Bytes body;
};

struct SplitTag {
  uint8_t version = 3;
  uint8_t revision = 0;
  uint8_t flags = 0;
  int64_t sizeError = 0;  // added to the true tag size on purpose
  Bytes beforeFrames;     // the extended header, when there is one
  std::vector<Frame> frames;
  Bytes padding;  // the rest of the tag body after the last frame
  Bytes after;    // what follows the tag (audio, ID3v1)
};

uint32_t ReadSyncSafe(const uint8_t* p) {
  return (p[0] & 0x7Fu) << 21 | (p[1] & 0x7Fu) << 14 | (p[2] & 0x7Fu) << 7 | (p[3] & 0x7Fu);
}
uint32_t ReadBig(const uint8_t* p, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | p[i];
  return v;
}
void PutSyncSafe(Bytes& out, uint32_t v) {
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<uint8_t>((v >> shift) & 0x7F));
}
void PutBig(Bytes& out, uint32_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

int IDWidth(uint8_t version) { return version == 2 ? 3 : 4; }
int FrameHeaderWidth(uint8_t version) { return version == 2 ? 6 : 10; }

bool IsIDByte(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9'); }

// Splits an ID3v2 tag of version 2 to 4; nothing for other input.
std::optional<SplitTag> Split(const uint8_t* data, size_t size) {
  if (size < 10 || std::memcmp(data, "ID3", 3) != 0 || data[3] < 2 || data[3] > 4) return std::nullopt;
  SplitTag tag;
  tag.version = data[3];
  tag.revision = data[4];
  tag.flags = data[5];
  const size_t end = std::min(size, 10 + static_cast<size_t>(ReadSyncSafe(data + 6)));
  size_t pos = 10;
  if (tag.version > 2 && (tag.flags & 0x40) && pos + 4 <= end) {
    const uint32_t stated = tag.version == 4 ? ReadSyncSafe(data + pos) : ReadBig(data + pos, 4) + 4;
    const size_t extended = std::min<size_t>(stated, end - pos);
    tag.beforeFrames.assign(data + pos, data + pos + extended);
    pos += extended;
  }
  const int idWidth = IDWidth(tag.version), headerWidth = FrameHeaderWidth(tag.version);
  while (pos + headerWidth <= end && IsIDByte(data[pos])) {
    Frame frame;
    frame.id.assign(data + pos, data + pos + idWidth);
    frame.size = tag.version == 2   ? ReadBig(data + pos + 3, 3)
                 : tag.version == 3 ? ReadBig(data + pos + 4, 4)
                                    : ReadSyncSafe(data + pos + 4);
    if (tag.version > 2) frame.flags.assign(data + pos + 8, data + pos + 10);
    const size_t bodyStart = pos + headerWidth;
    const size_t bodyEnd = bodyStart + std::min<size_t>(frame.size, end - bodyStart);
    frame.body.assign(data + bodyStart, data + bodyEnd);
    tag.frames.push_back(std::move(frame));
    pos = bodyEnd;
  }
  tag.padding.assign(data + pos, data + end);
  tag.after.assign(data + end, data + size);
  return tag;
}

Bytes Join(const SplitTag& tag) {
  Bytes body = tag.beforeFrames;
  for (const Frame& frame : tag.frames) {
    Bytes id = frame.id;
    id.resize(static_cast<size_t>(IDWidth(tag.version)), ' ');
    body.insert(body.end(), id.begin(), id.end());
    if (tag.version == 2) {
      PutBig(body, frame.size, 3);
    } else {
      tag.version == 3 ? PutBig(body, frame.size, 4) : PutSyncSafe(body, frame.size);
      Bytes flags = frame.flags;
      flags.resize(2, 0);
      body.insert(body.end(), flags.begin(), flags.end());
    }
    body.insert(body.end(), frame.body.begin(), frame.body.end());
  }
  body.insert(body.end(), tag.padding.begin(), tag.padding.end());
  Bytes out = {'I', 'D', '3', tag.version, tag.revision, tag.flags};
  PutSyncSafe(out, static_cast<uint32_t>(
                       std::clamp<int64_t>(static_cast<int64_t>(body.size()) + tag.sizeError, 0, 0x0FFFFFFF)));
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), tag.after.begin(), tag.after.end());
  return out;
}

// Byte-mutates `bytes` in place with libFuzzer's own mutator, allowing up to `room` more bytes.
void MutateBytes(Bytes& bytes, size_t room) {
  if (bytes.empty()) bytes.push_back(0);
  const size_t size = bytes.size();
  bytes.resize(size + room);
  bytes.resize(LLVMFuzzerMutate(bytes.data(), size, bytes.size()));
}

// A size near the true one, or any: how a frame header can lie about its body.
uint32_t WrongSize(std::minstd_rand& rng, uint32_t size) {
  switch (rng() % 4) {
    case 0: return size + 1 + rng() % 4;
    case 1: return size > 0 ? size - 1 - rng() % std::min<uint32_t>(size, 4) : 1;
    case 2: return static_cast<uint32_t>(rng());
    default: return 0;
  }
}

void MutateFrame(SplitTag& tag, Frame& frame, std::minstd_rand& rng, size_t room) {
  switch (rng() % 8) {
    case 0:  // the body, re-framed with its new size
    case 1:
      MutateBytes(frame.body, std::min<size_t>(room, 64));
      frame.size = static_cast<uint32_t>(frame.body.size());
      break;
    case 2:  // the body, keeping the old size
      MutateBytes(frame.body, std::min<size_t>(room, 64));
      break;
    case 3:  // the stated size only
      frame.size = WrongSize(rng, static_cast<uint32_t>(frame.body.size()));
      break;
    case 4:  // one flag bit, or both flag bytes
      if (frame.flags.size() == 2) {
        if (rng() % 2)
          frame.flags[rng() % 2] ^= static_cast<uint8_t>(1u << rng() % 8);
        else
          frame.flags = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
      }
      break;
    case 5:  // the text encoding byte
      if (!frame.body.empty()) frame.body[0] = static_cast<uint8_t>(rng() % 5);
      break;
    case 6: {  // another frame's identifier: this body read by another family
      const Frame& other = tag.frames[rng() % tag.frames.size()];
      frame.id = other.id;
      break;
    }
    default:  // one identifier byte
      if (!frame.id.empty()) {
        static constexpr char kIDBytes[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
        frame.id[rng() % frame.id.size()] = static_cast<uint8_t>(kIDBytes[rng() % (sizeof kIDBytes - 1)]);
      }
      break;
  }
}

void MutateTag(SplitTag& tag, std::minstd_rand& rng, size_t room) {
  switch (rng() % 6) {
    case 0:  // frame order and number
      if (tag.frames.size() > 1 && rng() % 2) {
        std::swap(tag.frames[rng() % tag.frames.size()], tag.frames[rng() % tag.frames.size()]);
      } else if (tag.frames.size() > 1 && rng() % 2) {
        tag.frames.erase(tag.frames.begin() + static_cast<std::ptrdiff_t>(rng() % tag.frames.size()));
      } else if (!tag.frames.empty()) {
        const Frame copy = tag.frames[rng() % tag.frames.size()];
        if (copy.body.size() + 10 <= room)
          tag.frames.insert(tag.frames.begin() + static_cast<std::ptrdiff_t>(rng() % (tag.frames.size() + 1)), copy);
      }
      break;
    case 1:  // header flags: unsynchronisation, extended header, experimental, footer
      tag.flags ^= static_cast<uint8_t>(0x10u << rng() % 4);
      break;
    case 2:  // between the two versions whose frame headers have the same shape
      if (tag.version > 2) tag.version = tag.version == 3 ? 4 : 3;
      break;
    case 3:  // the tag size
      tag.sizeError = rng() % 2 ? static_cast<int64_t>(rng() % 9) - 4 : static_cast<int64_t>(rng() & 0x0FFFFFFF);
      break;
    case 4:  // padding and what follows the tag
      MutateBytes(rng() % 2 ? tag.padding : tag.after, std::min<size_t>(room, 32));
      break;
    default:  // the extended header
      MutateBytes(tag.beforeFrames, std::min<size_t>(room, 16));
      break;
  }
}

size_t Store(const Bytes& bytes, uint8_t* data, size_t maxSize) {
  if (bytes.size() > maxSize) return 0;
  std::copy(bytes.begin(), bytes.end(), data);
  return bytes.size();
}

}  // namespace

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  std::minstd_rand rng(seed);
  std::optional<SplitTag> tag = Split(data, size);
  if (!tag || rng() % 5 == 0) return LLVMFuzzerMutate(data, size, maxSize);
  const size_t room = maxSize > size ? maxSize - size : 0;
  if (!tag->frames.empty() && rng() % 4 != 0)
    MutateFrame(*tag, tag->frames[rng() % tag->frames.size()], rng, room);
  else
    MutateTag(*tag, rng, room);
  const size_t written = Store(Join(*tag), data, maxSize);
  return written ? written : LLVMFuzzerMutate(data, size, maxSize);
}

// Frames of the first tag with frames of the second spliced in, when both have frame headers
// of one shape; otherwise the two inputs cut and joined.
extern "C" size_t LLVMFuzzerCustomCrossOver(const uint8_t* data1, size_t size1, const uint8_t* data2, size_t size2,
                                            uint8_t* out, size_t maxOutSize, unsigned int seed) {
  std::minstd_rand rng(seed);
  std::optional<SplitTag> first = Split(data1, size1), second = Split(data2, size2);
  if (first && second && (first->version == 2) == (second->version == 2) && !second->frames.empty()) {
    const size_t keep = first->frames.empty() ? 0 : rng() % (first->frames.size() + 1);
    first->frames.resize(keep);
    const size_t from = rng() % second->frames.size();
    const size_t count = 1 + rng() % (second->frames.size() - from);
    first->frames.insert(first->frames.end(), second->frames.begin() + static_cast<std::ptrdiff_t>(from),
                         second->frames.begin() + static_cast<std::ptrdiff_t>(from + count));
    if (const size_t written = Store(Join(*first), out, maxOutSize)) return written;
  }
  const size_t cut1 = size1 ? rng() % (size1 + 1) : 0, cut2 = size2 ? rng() % (size2 + 1) : 0;
  const size_t total = std::min(maxOutSize, cut1 + (size2 - cut2));
  std::memcpy(out, data1, std::min(cut1, total));
  if (total > cut1) std::memcpy(out + cut1, data2 + cut2, total - cut1);
  return total;
}
