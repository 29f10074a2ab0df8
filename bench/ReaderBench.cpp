// The reader on the tags a scan meets most: a tag costs time in proportion to its frames and
// its text, not to the number of registered classes; a picture costs one copy of its bytes
// when the tag is viewed in memory it does not own, and nothing when its bytes are shared (a
// tag read from a file, or a stream that owns its bytes).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "id3/moxID3.h"
#include "tests/support/ByteBuilder.h"

namespace {

Bytes Text24(std::string_view id, std::string_view text) { return Frame24(id, Cat({B({3}), B(text)})); }

Bytes UserText24(std::string_view description, std::string_view value) {
  return Frame24("TXXX", Cat({B({3}), B(description), B({0}), B(value)}));
}

Bytes UTF16Text(std::u16string_view text) { return Cat({B({1, 0xFF, 0xFE}), UTF16LE(text)}); }

// Pseudo-random bytes, as compressed picture data looks.
Bytes Noise(size_t size) {
  Bytes out(size);
  uint32_t seed = 1;
  for (uint8_t& b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

// ID3v2.4 in UTF-8 as a MusicBrainz tagger writes it: text frames, a dozen user texts, a
// unique file identifier and a comment.
Bytes MusicBrainzTag() {
  const std::string uuid = "6a935222-7c4d-61c0-cb44-c9e8fce0123f";
  // clang-format off
  return Tag(4, Cat({Text24("TIT2", "Hells Bells"), Text24("TPE1", "AC/DC"), Text24("TALB", "Back in Black"),
                     Text24("TPE2", "AC/DC"), Text24("TRCK", "1/10"), Text24("TPOS", "1/1"), Text24("TDRC", "1980-07-25"),
                     Text24("TCON", "Hard Rock"), Text24("TSRC", "AUAP08000041"), Text24("TMED", "CD"),
                     UserText24("MusicBrainz Album Id", uuid), UserText24("MusicBrainz Artist Id", uuid),
                     UserText24("MusicBrainz Album Artist Id", uuid), UserText24("MusicBrainz Release Group Id", uuid),
                     UserText24("MusicBrainz Album Type", "album"), UserText24("MusicBrainz Album Status", "official"),
                     UserText24("MusicBrainz Album Release Country", "AU"), UserText24("Acoustid Id", uuid),
                     UserText24("SCRIPT", "Latn"), UserText24("ASIN", "B000VWQFBW"), UserText24("BARCODE", "886972398123"),
                     UserText24("CATALOGNUMBER", "ALB 12"), Frame24("UFID", Cat({B("http://musicbrainz.org"), B({0}), B(uuid)})),
                     Frame24("COMM", Cat({B({3}), B("eng"), B({0}), B("Remastered")})), Zeros(1024)}));
  // clang-format on
}

// ID3v2.3 in UTF-16 as a media player writes it: text frames, two private frames and cover
// art of `pictureSize` bytes.
Bytes MediaPlayerTag(size_t pictureSize) {
  return Tag(3, Cat({Frame23("TIT2", UTF16Text(u"Ace of Spades")), Frame23("TPE1", UTF16Text(u"Mot\u00F6rhead")),
                     Frame23("TALB", UTF16Text(u"Ace of Spades")), Frame23("TYER", UTF16Text(u"1980")),
                     Frame23("TRCK", UTF16Text(u"1")), Frame23("TCON", UTF16Text(u"Rock")),
                     Frame23("PRIV", Cat({B("WM/MediaClassPrimaryID"), B({0}), Noise(16)})),
                     Frame23("PRIV", Cat({B("WM/Provider"), B({0}), UTF16LE(u"AMG"), B({0, 0})})),
                     Frame23("APIC", Cat({B({0}), B("image/jpeg"), B({0, 3, 0}), Noise(pictureSize)})), Zeros(2048)}));
}

// ID3v2.2 as an old music store wrote it: text frames and its comment-keyed extras.
Bytes StoreTag() {
  const auto text = [](std::string_view id, std::string_view value) { return Frame22(id, Cat({B({0}), B(value)})); };
  const auto comment = [](std::string_view description, std::string_view value) {
    return Frame22("COM", Cat({B({0}), B("eng"), B(description), B({0}), B(value)}));
  };
  return Tag(2, Cat({text("TT2", "Track"), text("TP1", "Artist"), text("TAL", "Album"), text("TRK", "3/12"),
                     text("TYE", "2004"), text("TCO", "(17)"), text("TEN", "iTunes v4.6"),
                     comment("iTunNORM", " 00000A2C 00000A7C 00004D2B 00005B86 0002D9D6"),
                     comment("iTunSMPB", " 00000000 00000210 000007A0 000000000093E4D0"), comment("", "A comment"),
                     Zeros(512)}));
}

// Loads the tag and asks for its report, as the scan does for every file: from a view of the
// bytes, or from a stream that owns them (and shares them with pictures).
void LoadTag(benchmark::State& state, const Bytes& bytes, bool owning = false) {
  TmoxMemoryStream view(bytes.data(), bytes.size());
  TmoxMemoryStream own{Bytes(bytes)};
  TmoxStream& stream = owning ? static_cast<TmoxStream&>(own) : view;
  int64_t frames = 0;
  for (auto _ : state) {
    stream.Seek(0);
    TmoxID3 tag;
    tag.LoadFromStream(stream);
    benchmark::DoNotOptimize(tag.GetUnknownReport());
    frames = tag.Count() - 1;
  }
  state.SetItemsProcessed(state.iterations() * frames);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  state.counters["frames"] = static_cast<double>(frames);
}

void BM_LoadMusicBrainzTag(benchmark::State& state) { LoadTag(state, MusicBrainzTag()); }
void BM_LoadMediaPlayerTag(benchmark::State& state) {
  LoadTag(state, MediaPlayerTag(static_cast<size_t>(state.range(0))));
}
void BM_LoadMediaPlayerTagShared(benchmark::State& state) {
  LoadTag(state, MediaPlayerTag(static_cast<size_t>(state.range(0))), true);
}
void BM_LoadStoreTag(benchmark::State& state) { LoadTag(state, StoreTag()); }

void BM_FindID3v23FrameClass(benchmark::State& state) {
  const std::vector<std::string> ids{"TIT2", "TPE1", "TALB", "TRCK", "TDRC", "TCON", "APIC", "UFID", "TSSE", "XYZW"};
  TmoxMemoryStream stream(B("0123456789"));
  for (auto _ : state)
    for (const std::string& id : ids) benchmark::DoNotOptimize(&FindID3v23FrameClass(stream, id, nullptr));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ids.size()));
}

void BM_FindTXXXExClass(benchmark::State& state) {
  const std::vector<std::u16string> keys{u"MusicBrainz Album Id",  u"MUSICBRAINZ_ALBUMID", u"Acoustid Id", u"SCRIPT",
                                         u"replaygain_track_gain", u"CUE_TRACK01_ISRC",    u"no such key", u"ASIN"};
  TmoxMemoryStream stream(B("0123456789"));
  for (auto _ : state)
    for (const std::u16string& key : keys) benchmark::DoNotOptimize(FindTXXXExClass(stream, key, nullptr));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(keys.size()));
}

}  // namespace

BENCHMARK(BM_LoadMusicBrainzTag);
BENCHMARK(BM_LoadMediaPlayerTag)->Arg(0)->Arg(100 << 10)->Arg(16 << 20);
BENCHMARK(BM_LoadMediaPlayerTagShared)->Arg(16 << 20);
BENCHMARK(BM_LoadStoreTag);
BENCHMARK(BM_FindID3v23FrameClass);
BENCHMARK(BM_FindTXXXExClass);
