/*
 * Builds one list of item classes per registry on first use, from the registration table. Rows
 * without a hand-written class become name-only classes that the registries own. Alongside each
 * list it keeps an index that maps each class's index key to its positions, plus a list of
 * positions to ask for every key. Each lookup goes through FindLast, which merges the keyed
 * candidates with the always-asked ones from the highest position down, rewinding the stream
 * before each class's test and returning the first class that passes. RegisterClass and
 * UnregisterClass edit a list and then rebuild that registry's whole index, so the stored
 * positions stay in step with the list.
 */
#include "id3/moxID3Registry.h"

#include <algorithm>
#include <array>
#include <deque>
#include <string>
#include <unordered_map>

#include "id3/moxID3Frame.h"
#include "mediainfo/moxText.h"

namespace {

// The metaclass of a class that adds nothing but its name; final, so that the registries can
// own them by value.
class NameOnlyClass final : public ID3ItemClass {
public:
  using ID3ItemClass::ID3ItemClass;
};

// A key looked up as it is (frame identifiers: ASCII bytes taken as code units) or upper-cased
// (descriptions and owners), without building the key text first.
struct AsciiKey {
  // Each byte is widened as unsigned to char16_t, so hashing and equality treat the identifier
  // exactly like a stored u16string key with the same units.
  std::string_view bytes;
};
struct UpperKey {
  // Upper-cased unit by unit with UpperChar while hashing and comparing, so it matches only a
  // stored key that is already upper-case.
  std::u16string_view text;
};

// Hashes an index key and the keys looked up alike, unit by unit (FNV-1a).
struct KeyHash {
  using is_transparent = void;
  // Each unit passes through `unit` before it is mixed in, so a key hashes the same whether it
  // arrives as stored text, ASCII bytes or text to upper-case; heterogeneous lookup needs equal
  // keys to give equal hashes.
  template <class Units>
  static size_t HashUnits(const Units& units, auto unit) {
    size_t h = 1469598103934665603ull;
    for (const auto c : units) h = (h ^ static_cast<char16_t>(unit(c))) * 1099511628211ull;
    return h;
  }
  size_t operator()(std::u16string_view key) const {
    return HashUnits(key, [](char16_t c) { return c; });
  }
  // The uint8_t cast stops bytes of 0x80 and above from sign-extending where char is signed,
  // matching KeyEqual's conversion.
  size_t operator()(AsciiKey key) const {
    return HashUnits(key.bytes, [](char c) { return char16_t(uint8_t(c)); });
  }
  size_t operator()(UpperKey key) const { return HashUnits(key.text, UpperChar); }
};

// The is_transparent members let byKey.find take an AsciiKey or UpperKey directly, with no
// u16string built per lookup.
struct KeyEqual {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const { return a == b; }
  bool operator()(AsciiKey a, std::u16string_view b) const {
    // The four-iterator std::equal also compares lengths, so a three-unit identifier never matches
    // a four-unit key that starts with it.
    return std::equal(a.bytes.begin(), a.bytes.end(), b.begin(), b.end(),
                      [](char x, char16_t y) { return char16_t(uint8_t(x)) == y; });
  }
  bool operator()(std::u16string_view a, AsciiKey b) const { return (*this)(b, a); }
  bool operator()(UpperKey a, std::u16string_view b) const {
    return std::equal(a.text.begin(), a.text.end(), b.begin(), b.end(),
                      [](char16_t x, char16_t y) { return UpperChar(x) == y; });
  }
  bool operator()(std::u16string_view a, UpperKey b) const { return (*this)(b, a); }
};

// Which classes of a registry a lookup asks: those indexed under the key looked up and those
// asked always, as positions in registration order.
struct LookupIndex {
  // Positions under each key are ascending, because Reindex walks the list from first to last.
  std::unordered_map<std::u16string, std::vector<int>, KeyHash, KeyEqual> byKey;
  // Positions of the classes whose IndexKey is empty; FindLast asks them for every key.
  std::vector<int> always;
};

constexpr auto kRegistryCount = static_cast<size_t>(TmoxID3Registry::Count);

struct Registries {
  // Pointers that are not owned here: hand-written classes are borrowed, and name-only ones point
  // into nameOnlyClasses.
  std::array<std::vector<const ID3ItemClass*>, kRegistryCount> lists;
  std::array<LookupIndex, kRegistryCount> indexes;
  // A deque keeps each name string at a fixed address while later names are added.
  std::deque<std::string> names;
  // A deque keeps the name-only classes where they were made.
  std::deque<NameOnlyClass> nameOnlyClasses;
};

// Rebuilds from nothing, because an erase shifts every later class down by one position. Example:
// [A keyed K, B unkeyed, C keyed K] gives byKey[K] = {0, 2} and always = {1}.
void Reindex(Registries& r, TmoxID3Registry registry) {
  const auto n = static_cast<size_t>(registry);
  LookupIndex& index = r.indexes[n] = {};
  for (int i = 0; i < static_cast<int>(r.lists[n].size()); ++i) {
    if (const auto key = r.lists[n][static_cast<size_t>(i)]->IndexKey())
      index.byKey[*key].push_back(i);
    else
      index.always.push_back(i);
  }
}

// The table order becomes registration order. A row with `own` adds that class; any other row adds
// a name-only class on `base` named prefix + key + "Tag", so prefix "P" and key "K" give "PKTag".
Registries BuildRegistries() {
  Registries r;
  for (const TmoxRegistrationList& list : RegistrationTable()) {
    auto& classes = r.lists[static_cast<size_t>(list.registry)];
    for (const TmoxClassRow& row : list.rows) {
      if (row.own) {
        classes.push_back(row.own);
        continue;
      }
      const std::string& name = r.names.emplace_back(std::string(list.prefix) + std::string(row.key) + "Tag");
      classes.push_back(&r.nameOnlyClasses.emplace_back(name, row.base));
    }
  }
  // Each registry is indexed once, after all of its rows are in place.
  for (size_t n = 0; n < kRegistryCount; ++n) Reindex(r, static_cast<TmoxID3Registry>(n));
  return r;
}

Registries& TheRegistries() {
  // A function-local static, so the first call builds the registries with thread-safe
  // initialisation; registering and unregistering later change this same object.
  static Registries registries = BuildRegistries();
  return registries;
}

// The last registered class that passes `test`, asking the classes indexed under `key` and
// the classes asked always, from the last registered to the first.
template <class Key, class Test>
const ID3ItemClass* FindLast(TmoxID3Registry registry, Key key, TmoxStream& stream, Test test) {
  // The guard puts the stream back where it was once the lookup returns.
  StreamPositionGuard guard(stream);
  const int64_t pos = stream.Position();
  const Registries& r = TheRegistries();
  const auto& classes = r.lists[static_cast<size_t>(registry)];
  const LookupIndex& index = r.indexes[static_cast<size_t>(registry)];
  // Used when no class is indexed under the key, so that only the always-asked classes are tried.
  static const std::vector<int> kNone;
  const auto found = index.byKey.find(key);
  const std::vector<int>& candidates = found == index.byKey.end() ? kNone : found->second;
  auto a = candidates.rbegin();
  auto b = index.always.rbegin();
  while (a != candidates.rend() || b != index.always.rend()) {
    // Each class sits in exactly one of the two lists, so positions never tie. Taking the larger
    // position first walks both lists newest-first: with candidates {0, 2} and always {1}, the
    // order is 2, 1, 0.
    const int i = (b == index.always.rend() || (a != candidates.rend() && *a > *b)) ? *a++ : *b++;
    const ID3ItemClass* cls = classes[static_cast<size_t>(i)];
    // Each test may read from the stream, so every class starts from the same position.
    stream.Seek(pos);
    if (test(*cls)) return cls;
  }
  return nullptr;
}

// The identifier is matched byte for byte, with no change of case.
const ID3ItemClass* FindFrame(TmoxID3Registry registry, TmoxStream& stream, std::string_view id, TmoxID3Owner* owner) {
  return FindLast(registry, AsciiKey{id}, stream,
                  [&](const ID3ItemClass& c) { return c.MatchesFrameID(stream, id, owner); });
}

// The index is searched upper-cased, but each class's MatchesKey test receives the key unchanged.
const ID3ItemClass* FindByKey(TmoxID3Registry registry, TmoxStream& stream, std::u16string_view key,
                              TmoxID3Owner* owner) {
  return FindLast(registry, UpperKey{key}, stream,
                  [&](const ID3ItemClass& c) { return c.MatchesKey(stream, key, owner); });
}

}  // namespace

const std::vector<const ID3ItemClass*>& RegisteredClasses(TmoxID3Registry registry) {
  return TheRegistries().lists[static_cast<size_t>(registry)];
}

// Appending makes the class the newest one, so it is asked before earlier classes that share its
// key.
void RegisterClass(TmoxID3Registry registry, const ID3ItemClass& cls) {
  Registries& r = TheRegistries();
  r.lists[static_cast<size_t>(registry)].push_back(&cls);
  Reindex(r, registry);
}

void UnregisterClass(TmoxID3Registry registry, const ID3ItemClass& cls) {
  Registries& r = TheRegistries();
  auto& classes = r.lists[static_cast<size_t>(registry)];
  // Searching from the end removes the last registration of a class that was registered twice; a
  // class that is not registered leaves the list and index unchanged.
  const auto it = std::find(classes.rbegin(), classes.rend(), &cls);
  if (it == classes.rend()) return;
  // std::next(it).base() turns the reverse iterator into a forward iterator to the same element.
  classes.erase(std::next(it).base());
  Reindex(r, registry);
}

void RegisterID3v22FrameClass(const ID3ItemClass& cls) { RegisterClass(TmoxID3Registry::ID3v22Frames, cls); }
void RegisterID3v23FrameClass(const ID3ItemClass& cls) { RegisterClass(TmoxID3Registry::ID3v23Frames, cls); }
void RegisterCOMExClass(const ID3ItemClass& cls) { RegisterClass(TmoxID3Registry::ID3v22Comments, cls); }
void RegisterCOMMExClass(const ID3ItemClass& cls) { RegisterClass(TmoxID3Registry::Comments, cls); }
void RegisterPRIVExClass(const ID3ItemClass& cls) { RegisterClass(TmoxID3Registry::PrivateOwners, cls); }
void RegisterTXXXExClass(const ID3ItemClass& cls) { RegisterClass(TmoxID3Registry::UserTexts, cls); }

// Returns a reference and never null: when no class passes, the generic ID3v2.2 tag class stands
// in.
const ID3ItemClass& FindID3v22FrameClass(TmoxStream& stream, std::string_view id, TmoxID3Owner* owner) {
  const ID3ItemClass* c = FindFrame(TmoxID3Registry::ID3v22Frames, stream, id, owner);
  return c ? *c : TmoxID3v22TagClass;
}

const ID3ItemClass& FindID3v23FrameClass(TmoxStream& stream, std::string_view id, TmoxID3Owner* owner) {
  const ID3ItemClass* c = FindFrame(TmoxID3Registry::ID3v23Frames, stream, id, owner);
  return c ? *c : TmoxID3v23TagClass;
}

const ID3ItemClass* FindCOMExClass(TmoxStream& stream, std::u16string_view key, TmoxID3Owner* owner) {
  return FindByKey(TmoxID3Registry::ID3v22Comments, stream, key, owner);
}

const ID3ItemClass* FindCOMMExClass(TmoxStream& stream, std::u16string_view key, TmoxID3Owner* owner) {
  return FindByKey(TmoxID3Registry::Comments, stream, key, owner);
}

const ID3ItemClass* FindPRIVExClass(TmoxStream& stream, std::u16string_view key, TmoxID3Owner* owner) {
  return FindByKey(TmoxID3Registry::PrivateOwners, stream, key, owner);
}

const ID3ItemClass* FindTXXXExClass(TmoxStream& stream, std::u16string_view key, TmoxID3Owner* owner) {
  return FindByKey(TmoxID3Registry::UserTexts, stream, key, owner);
}
