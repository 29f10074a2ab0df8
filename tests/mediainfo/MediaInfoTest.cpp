/*
 * Tests the media-info support code: the item tree whose parents own and destroy their children,
 * class objects with names and inheritance checks, byte swapping and endian loads and stores,
 * memory and file streams, and conversions between a code page, UTF-8 and UTF-16. LoggedItem
 * appends its tag to a shared log when destroyed, so the tree tests can read back the order of
 * destruction. File-stream tests work in a per-process temporary folder that the fixture creates
 * before each test and removes after it. They compare file reads with memory-stream reads over the
 * same bytes.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "mediainfo/moxMediaInfo.h"
#include "mediainfo/moxSwap.h"
#include "mediainfo/moxText.h"

namespace {

// Records its destruction in a shared log.
class LoggedItem : public TmoxMediaInfoParentItem {
public:
  // Passes the class object to the base, so items built through kLoggedItemClass report its name
  // and ancestry.
  LoggedItem(const ItemClass& cls, TmoxMediaInfoParentItem* parent) : TmoxMediaInfoParentItem(cls, parent) {}
  ~LoggedItem() override {
    // Children are destroyed before the tag is logged, so each parent's tag lands after those of
    // its children.
    DestroyChildren();
    log += tag;
  }
  // Static, so it is shared by every instance; each tree test clears it before use.
  static std::string log;
  char tag = '?';
};
std::string LoggedItem::log;

// Names the class and gives TmoxMediaInfoParentItemClass as its parent class, which the
// inheritance checks rely on. constinit makes it constant-initialized before any test runs.
constinit const ClassOf<LoggedItem> kLoggedItemClass{"TLoggedItem", &TmoxMediaInfoParentItemClass};

// create returns a base pointer, and the static_cast holds because kLoggedItemClass builds
// LoggedItem objects. When parent is given, the item joins its children, and the parent later
// destroys it.
LoggedItem* Make(TmoxMediaInfoParentItem* parent, char tag) {
  auto* item = static_cast<LoggedItem*>(kLoggedItemClass.create(parent));
  item->tag = tag;
  return item;
}

TEST(ItemTree, ChildrenKeepCreationOrderAndDieLastToFirst) {
  // The log is static, so text left by an earlier test must be cleared first.
  LoggedItem::log.clear();
  {
    // Only the root is held by unique_ptr. Leaving the block destroys it, and with it every item
    // made below.
    std::unique_ptr<TmoxMediaInfoItem> root(TmoxMediaInfoParentItemClass.create(nullptr));
    auto* parent = static_cast<TmoxMediaInfoParentItem*>(root.get());
    EXPECT_EQ(parent->Count(), 0);
    auto* a = Make(parent, 'A');
    auto* b = Make(parent, 'B');
    auto* c = Make(parent, 'C');
    // A grandchild under b, so 'b' must be logged before 'B'.
    Make(b, 'b');
    ASSERT_EQ(parent->Count(), 3);
    EXPECT_EQ(parent->GetItem(0), a);
    EXPECT_EQ(parent->GetItem(1), b);
    EXPECT_EQ(parent->GetItem(2), c);
    EXPECT_EQ(b->Parent(), parent);
  }
  EXPECT_EQ(LoggedItem::log, "CbBA");  // every parent after its children, last child first
}

TEST(ItemTree, DestroyingAChildDetachesItFirst) {
  LoggedItem::log.clear();
  TmoxMediaInfoParentItem parent(TmoxMediaInfoParentItemClass, nullptr);
  auto* a = Make(&parent, 'A');
  auto* b = Make(&parent, 'B');
  auto* c = Make(&parent, 'C');
  // Deleting a child removes it from its parent's list, leaving a and c at indexes 0 and 1. The
  // stack-held parent destroys the two that remain.
  delete b;
  ASSERT_EQ(parent.Count(), 2);
  EXPECT_EQ(parent.GetItem(0), a);
  EXPECT_EQ(parent.GetItem(1), c);
  // With a null parent nothing owns the item, so unique_ptr must delete it, and parent's count
  // stays 2.
  std::unique_ptr<TmoxMediaInfoItem> orphan(Make(nullptr, 'X'));
  EXPECT_EQ(orphan->Parent(), nullptr);
  EXPECT_EQ(parent.Count(), 2);
}

TEST(ItemTree, ClassLevelDefaults) {
  TmoxMediaInfoItem item(TmoxMediaInfoItemClass, nullptr);
  // GetName reports the name string given to the class object, e.g. "TLoggedItem" for the
  // LoggedItem type below.
  EXPECT_EQ(TextToUtf8(item.GetName()), "TmoxMediaInfoItem");
  EXPECT_EQ(item.GetID(), "");
  EXPECT_EQ(item.GetValueText(), u"");
  TmoxMemoryStream stream(std::vector<uint8_t>{'I', 'D', '3', 3});
  EXPECT_FALSE(TmoxMediaInfoItemClass.CanLoadFromStream(stream));
  // inheritsFrom follows the parent chain upward only. Is accepts the item's class or any
  // ancestor, while IsExactly accepts only its own class.
  EXPECT_TRUE(kLoggedItemClass.inheritsFrom(TmoxMediaInfoItemClass));
  EXPECT_FALSE(TmoxMediaInfoItemClass.inheritsFrom(kLoggedItemClass));
  std::unique_ptr<TmoxMediaInfoItem> logged(Make(nullptr, 'L'));
  EXPECT_TRUE(logged->Is(TmoxMediaInfoParentItemClass));
  EXPECT_FALSE(logged->IsExactly(TmoxMediaInfoParentItemClass));
  EXPECT_EQ(TextToUtf8(logged->GetName()), "TLoggedItem");
}

TEST(Swap, ReversesBytesAndIsItsOwnInverse) {
  EXPECT_EQ(Swap16(0x1234), 0x3412);
  EXPECT_EQ(Swap32(0x12345678u), 0x78563412u);
  EXPECT_EQ(Swap64(0x0102030405060708ull), 0x0807060504030201ull);
  // The narrow swaps see only the low 16 or 32 bits of each value, so one list covers all three
  // widths.
  for (uint64_t v : {0ull, 1ull, 0xFFull, 0x8000000000000001ull, 0x123456789ABCDEFull}) {
    EXPECT_EQ(Swap16(Swap16(uint16_t(v))), uint16_t(v));
    EXPECT_EQ(Swap32(Swap32(uint32_t(v))), uint32_t(v));
    EXPECT_EQ(Swap64(Swap64(v)), v);
  }
}

// Each stored width and byte order, from bytes and from a stream, and a short stream read
// that fails.
TEST(ByteOrder, LoadsFromBytesAndStreams) {
  // The last byte, 0x88, has its top bit set, so the 64-bit and LE32 loads show there is no sign
  // extension.
  const std::vector<uint8_t> bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  const uint8_t* p = bytes.data();
  struct Case {
    const char* name;
    uint64_t fromBytes;
    // fromBytes is computed when the table is built. fromStream is a function, so it can run
    // against a fresh stream in each case.
    uint64_t (*fromStream)(TmoxStream&);
    uint64_t expected;
  } cases[] = {
      {"BE16", LoadBE16(p), [](TmoxStream& s) -> uint64_t { return ReadBE16(s); }, 0x0102},
      {"BE24", LoadBE24(p), [](TmoxStream& s) -> uint64_t { return ReadBE24(s); }, 0x010203},
      {"BE32", LoadBE32(p), [](TmoxStream& s) -> uint64_t { return ReadBE32(s); }, 0x01020304},
      {"BE64", LoadBE64(p), [](TmoxStream& s) -> uint64_t { return ReadBE64(s); }, 0x0102030405060788},
      {"LE16", LoadLE16(p), [](TmoxStream& s) -> uint64_t { return ReadLE16(s); }, 0x0201},
      {"LE32", LoadLE32(p), [](TmoxStream& s) -> uint64_t { return ReadLE32(s); }, 0x04030201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmoxMemoryStream stream(bytes);
    EXPECT_EQ(c.fromBytes, c.expected);
    EXPECT_EQ(c.fromStream(stream), c.expected);
    // One byte is too few for every width in the table, so each stream read must throw.
    TmoxMemoryStream tooShort(p, 1);
    EXPECT_THROW(c.fromStream(tooShort), EmoxError);
  }
  EXPECT_EQ(LoadLE32(bytes.data() + 4), 0x88070605u);  // top bit set stays unsigned
}

// Each little-endian store writes exactly its width, low byte first, and loads back; the store
// is usable in a constant expression.
TEST(ByteOrder, StoresLittleEndianAndLoadsBack) {
  struct Case {
    const char* name;
    size_t width;
    void (*store)(uint8_t*, uint64_t);
    uint64_t (*load)(const uint8_t*);
  } cases[] = {
      {"LE16", 2, [](uint8_t* p, uint64_t v) { StoreLE16(p, uint16_t(v)); },
       [](const uint8_t* p) -> uint64_t { return LoadLE16(p); }},
      {"LE32", 4, [](uint8_t* p, uint64_t v) { StoreLE32(p, uint32_t(v)); },
       [](const uint8_t* p) -> uint64_t { return LoadLE32(p); }},
      {"LE64", 8, [](uint8_t* p, uint64_t v) { StoreLE64(p, v); },
       [](const uint8_t* p) -> uint64_t { return LoadLE64(p); }},
  };
  // In little-endian order, byte i of this value is 0x11 × (i + 1), which the loop checks.
  const uint64_t value = 0x8877665544332211ull;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The store goes at offset 1 of a buffer full of 0xEE, so a byte written before or after its
    // width shows up.
    std::vector<uint8_t> bytes(10, 0xEE);
    c.store(bytes.data() + 1, value);
    for (size_t i = 0; i < c.width; ++i) EXPECT_EQ(bytes[1 + i], 0x11 * (i + 1)) << i;
    EXPECT_EQ(bytes[0], 0xEE);
    EXPECT_EQ(bytes[1 + c.width], 0xEE) << "wrote past its width";
    // For width 8, 1 << 64 would be undefined, so the full mask is used. For width 2, the mask is
    // 0xFFFF and the load must give 0x2211.
    const uint64_t mask = c.width == 8 ? ~0ull : (1ull << (8 * c.width)) - 1;
    EXPECT_EQ(c.load(bytes.data() + 1), value & mask);
  }
  // Evaluated at compile time, so this only compiles if StoreLE32 and LoadLE32 are usable in
  // constant expressions. The upper FFFF bytes check that nothing above the low half is lost.
  constexpr uint32_t kStored = [] {
    uint8_t b[4] = {};
    StoreLE32(b, 0xFFFF0001u);
    return LoadLE32(b);
  }();
  static_assert(kStored == 0xFFFF0001u);
}

TEST(Stream, ShortExactReadConsumesTheRestAndFails) {
  TmoxMemoryStream stream(std::vector<uint8_t>{1, 2, 3});
  uint8_t buf[4] = {9, 9, 9, 9};
  try {
    stream.ReadBuffer(buf, 4);
    FAIL() << "no failure";
  } catch (const EmoxError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  // A failed exact read still moves the stream to its end, here 3.
  EXPECT_EQ(stream.Position(), 3);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 4), (std::vector<uint8_t>{9, 9, 9, 9})) << "a failed read copies nothing";
  // Seeking past the end is allowed: Remaining is 0 there, and Read returns 0 instead of throwing.
  stream.Seek(10);
  EXPECT_EQ(stream.Remaining(), 0);
  EXPECT_EQ(stream.Read(buf, 1), 0u);
}

class FileStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id in the folder name keeps concurrent test processes apart.
    dir_ = std::filesystem::temp_directory_path() / ("lorvane-stream-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(FileStreamTest, ReadsRegularFilesAndRefusesEverythingElse) {
  const auto file = dir_ / "a.bin";
  std::ofstream(file, std::ios::binary) << "ID3abc";
  TmoxFileStream stream(file.string());
  EXPECT_EQ(stream.Size(), 6);
  char buf[6];
  stream.ReadBuffer(buf, 6);
  EXPECT_EQ(std::string(buf, 6), "ID3abc");

  const auto fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(TmoxFileStream{fifo.string()}, EmoxError);  // never blocks on a FIFO
  // A directory and a missing path are refused at construction, like the FIFO.
  EXPECT_THROW(TmoxFileStream{dir_.string()}, EmoxError);
  EXPECT_THROW(TmoxFileStream{(dir_ / "missing").string()}, EmoxError);
}

// A stream over an open descriptor reads the file without moving the descriptor's offset or
// closing it; a descriptor of anything but a regular file is refused.
TEST_F(FileStreamTest, ReadsThroughADescriptorTheCallerKeeps) {
  const auto file = dir_ / "a.bin";
  std::ofstream(file, std::ios::binary) << "ID3abc";
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    // Built from the descriptor, not a path. Leaving the block destroys the stream while fd must
    // stay usable.
    TmoxFileStream stream(fd);
    EXPECT_EQ(stream.Size(), 6);
    stream.Seek(3);
    char buf[3];
    stream.ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
  }
  char first;
  EXPECT_EQ(::read(fd, &first, 1), 1) << "the descriptor stays open";
  EXPECT_EQ(first, 'I');
  ::close(fd);

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // The read end of a pipe is not a regular file, so construction throws.
  EXPECT_THROW(TmoxFileStream{pipeFds[0]}, EmoxError);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

// A file stream reads what a memory stream over the same bytes reads, whether a read falls in
// the window of its last small read, starts in it and runs past it, or lies beyond the end.
TEST_F(FileStreamTest, ReadsLikeAMemoryStreamOverTheSameBytes) {
  std::vector<uint8_t> bytes(3000);
  // i * 7 repeats every 256 bytes, and adding i / 256 shifts each 256-byte block. For example,
  // byte 256 is 0x01, not 0x00, so a read from the wrong offset shows as a mismatch.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  const auto file = dir_ / "pattern.bin";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  TmoxFileStream fileStream(file.string());
  TmoxMemoryStream memoryStream(bytes.data(), bytes.size());
  // Cases run in order on the same two streams, so each read starts with whatever window the
  // previous one left. "across the end" asks for 50 bytes at 2990 and gets 10, and "past the end"
  // gets 0.
  struct Case {
    const char* name;
    int64_t pos;
    size_t count;
  } cases[] = {
      {"magic", 0, 4},
      {"header in the window", 3, 6},
      {"body from the window on", 10, 1200},
      {"next small read", 1210, 20},
      {"ID3v1 area", 2645, 4},
      {"TAG in the window", 2872, 3},
      {"whole ID3v1 area", 2645, 355},
      {"back to the start", 0, 10},
      {"large read at once", 100, 2900},
      {"across the end", 2990, 50},
      {"past the end", 3100, 4},
      {"window-sized", 1500, TmoxFileStream::kWindowSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both buffers start as 0xEE, so bytes left unwritten must also match.
    std::vector<uint8_t> fromFile(c.count, 0xEE), fromMemory(c.count, 0xEE);
    fileStream.Seek(c.pos);
    memoryStream.Seek(c.pos);
    EXPECT_EQ(fileStream.Read(fromFile.data(), c.count), memoryStream.Read(fromMemory.data(), c.count));
    EXPECT_EQ(fromFile, fromMemory);
    EXPECT_EQ(fileStream.Position(), memoryStream.Position());
  }
  // A file stream exposes no contiguous buffer. A memory stream over a borrowed view returns the
  // caller's pointer.
  EXPECT_EQ(fileStream.Data(), nullptr);
  EXPECT_EQ(memoryStream.Data(), bytes.data());
}

// An exact read that comes up short fails without touching its buffer, from memory and from a
// file alike, small or large, and the stream then stands at its end.
TEST_F(FileStreamTest, ShortExactReadsLeaveTheBufferAsItWas) {
  std::vector<uint8_t> bytes(100, 0x41);
  const auto file = dir_ / "short.bin";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  TmoxFileStream fileStream(file.string());
  TmoxMemoryStream memoryStream(bytes.data(), bytes.size());
  // The same checks run on both stream kinds through the base interface.
  for (TmoxStream* stream : {static_cast<TmoxStream*>(&fileStream), static_cast<TmoxStream*>(&memoryStream)}) {
    for (const size_t count : {size_t{3}, size_t{90}}) {
      SCOPED_TRACE(std::string(stream == &fileStream ? "file, " : "memory, ") + std::to_string(count) + " bytes");
      std::vector<uint8_t> buffer(count, 0xEE);
      // Position 98 of 100 leaves 2 bytes, fewer than either count.
      stream->Seek(98);
      EXPECT_THROW(stream->ReadBuffer(buffer.data(), count), EmoxError);
      EXPECT_EQ(buffer, std::vector<uint8_t>(count, 0xEE));
      EXPECT_EQ(stream->Position(), 100);
      stream->Seek(98);
      // TryReadBuffer reports the same shortfall by returning false instead of throwing.
      EXPECT_FALSE(stream->TryReadBuffer(buffer.data(), count));
      EXPECT_EQ(buffer, std::vector<uint8_t>(count, 0xEE));
    }
  }
}

// Bytes taken from a stream whose buffer is shared refer to that buffer and keep it alive after
// the stream has gone; from a borrowed view or a file they are a copy.
TEST(Stream, TakenBytesShareAKeptBufferAndCopyOtherwise) {
  const std::vector<uint8_t> bytes{1, 2, 3, 4, 5};
  TmoxBytes shared, copied;
  const uint8_t* buffer = nullptr;
  {
    // Built from the vector, so Data() points into the stream's own buffer, not into bytes.
    TmoxMemoryStream owning(bytes);
    buffer = owning.Data();
    owning.Seek(2);
    // Takes bytes 2 to 4 and moves the position to the end, 5.
    shared = TakeRemaining(owning);
    EXPECT_EQ(owning.Position(), 5);
    TmoxMemoryStream view(bytes.data(), bytes.size());
    view.Seek(1);
    copied = TakeRemaining(view);
  }
  // shared still points at buffer + 2 after owning is gone, so the taken bytes keep that buffer
  // alive.
  EXPECT_EQ(shared.data(), buffer + 2);
  EXPECT_EQ(shared, (std::vector<uint8_t>{3, 4, 5}));
  // A different address shows that bytes taken from a borrowed view are not a view of the source.
  EXPECT_NE(copied.data(), bytes.data() + 1);
  EXPECT_EQ(copied, (std::vector<uint8_t>{2, 3, 4, 5}));
}

TEST(Text, CodePageAndUnicodeConversions) {
  // 0x80 and 0x9F map to the euro sign and Ÿ as in Windows-1252, 0x81 passes through as U+0081,
  // and 0xE9 becomes é. Back the other way, U+4E00 has no byte in that code page and becomes '?'.
  EXPECT_EQ(AnsiToText("\x80\x81\x9F\xE9"), u"\u20AC\u0081\u0178\u00E9");
  EXPECT_EQ(TextToAnsi(u"\u20AC\u00E9\u4E00"), "\x80\xE9?");
  EXPECT_EQ(Utf8ToText("a\xC3\xA9\xF0\x9F\x8E\xB5"), u"a\u00E9\U0001F3B5");
  // Each bad byte gives its own U+FFFD: the C3 that lacks a continuation byte, and the FF.
  EXPECT_EQ(Utf8ToText("a\xC3\xFF"), u"a\uFFFD\uFFFD");
  EXPECT_EQ(Utf8ToText("\xED\xA0\x80"), u"\uFFFD");  // an encoded surrogate is malformed
  EXPECT_EQ(TextToUtf8(u"\u00E9\U0001F3B5"), "\xC3\xA9\xF0\x9F\x8E\xB5");
  // A lone high surrogate becomes U+FFFD, encoded as EF BF BD.
  EXPECT_EQ(TextToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
  // Upper-casing reaches beyond ASCII (é to É, ÿ to Ÿ, Cyrillic а to А) and leaves punctuation as
  // it is.
  EXPECT_EQ(UpperCase(u"http://\u00E9\u00FF\u0430"), u"HTTP://\u00C9\u0178\u0410");
}

}  // namespace
