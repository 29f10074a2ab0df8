#include "id3/moxID3Registry.h"

#include <array>
#include <deque>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "id3/moxID3CommentFrames.h"
#include "id3/moxID3Encoding.h"
#include "id3/moxID3Frame.h"
#include "mediainfo/moxText.h"

namespace {

// The metaclass of a class that adds nothing but its name; final, so that the registries can
// own them by value.
class NameOnlyClass final : public ID3ItemClass {
public:
  using ID3ItemClass::ID3ItemClass;
};

// Which classes of a registry a lookup asks. A class whose test is one of the known
// comparisons (the identifier its name carries, its key compared exactly or regardless of
// case) can only answer true to its own identifier or a key that upper-cases like its own,
// so it is asked only for that; every other class is asked on every lookup.
template <class Key>
struct LookupIndex {
  // Class positions in registration order, by identifier or upper-cased key.
  std::unordered_map<Key, std::vector<int>> byKey;
  // Positions of the classes with a test of their own.
  std::vector<int> always;
};

struct Registries {
  std::array<std::vector<const ID3ItemClass*>, static_cast<size_t>(TmoxID3Registry::Count)> lists;
  // Classes, besides those exactly ID3ItemClass, whose metaclass type leaves the registry tests
  // to their base.
  std::unordered_set<const ID3ItemClass*> handingOn;
  std::array<LookupIndex<std::string_view>, static_cast<size_t>(TmoxID3Registry::Count)> idIndexes;
  std::array<LookupIndex<std::u16string>, static_cast<size_t>(TmoxID3Registry::Count)> keyIndexes;
  std::deque<std::string> names;
  // A deque keeps the name-only classes where they were made.
  std::deque<NameOnlyClass> nameOnlyClasses;
};

bool IsFrameRegistry(TmoxID3Registry registry) {
  return registry == TmoxID3Registry::ID3v22Frames || registry == TmoxID3Registry::ID3v23Frames;
}

// The class whose own hook answers a registry test made on `cls`, as far as known: the first
// along the base chain that does not hand the tests on (null when the chain ends, as the root
// then answers false).
const ID3ItemClass* Answerer(const Registries& r, const ID3ItemClass* cls) {
  while (cls && (HandsTestsOn<ID3ItemClass>(*cls) || r.handingOn.contains(cls))) cls = cls->id3Base();
  return cls;
}

template <class Meta>
void NoteHandingOn(Registries& r, const Meta& cls) {
  if (HandsTestsOn<Meta>(cls)) r.handingOn.insert(&cls);
}

void Reindex(Registries& r, TmoxID3Registry registry) {
  const auto n = static_cast<size_t>(registry);
  const auto& classes = r.lists[n];
  r.idIndexes[n] = {};
  r.keyIndexes[n] = {};
  for (int i = 0; i < static_cast<int>(classes.size()); ++i) {
    const ID3ItemClass* cls = classes[static_cast<size_t>(i)];
    const ID3ItemClass* answerer = Answerer(r, cls);
    if (!answerer) continue;
    const std::type_info& type = typeid(*answerer);
    if (IsFrameRegistry(registry)) {
      std::string_view id;
      const std::string_view prefix = type == typeid(ID3v22FrameMeta)   ? ID3v22FrameMeta::kNamePrefix
                                      : type == typeid(ID3v23FrameMeta) ? ID3v23FrameMeta::kNamePrefix
                                                                        : std::string_view();
      if (prefix.empty())
        r.idIndexes[n].always.push_back(i);
      else if (FrameIDOfClassName(cls->name(), prefix, id))
        r.idIndexes[n].byKey[id].push_back(i);
    } else if (type == typeid(KeyedFrameMeta)) {
      r.keyIndexes[n].byKey[UpperCase(cls->KeyFromClassName())].push_back(i);
    } else {
      r.keyIndexes[n].always.push_back(i);
    }
  }
}

Registries BuildRegistries() {
  Registries r;
  for (const TmoxRegistrationList& list : RegistrationTable()) {
    auto& classes = r.lists[static_cast<size_t>(list.registry)];
    for (const TmoxClassRow& row : list.rows) {
      const ID3ItemClass* named = row.own ? row.own : row.base;
      if (named && row.handsTestsOn(*named)) r.handingOn.insert(named);
      if (row.own) {
        classes.push_back(row.own);
        continue;
      }
      const std::string& name = r.names.emplace_back(std::string(list.prefix) + std::string(row.key) + "Tag");
      NameOnlyClass& cls = r.nameOnlyClasses.emplace_back(name, row.base);
      NoteHandingOn(r, cls);
      classes.push_back(&cls);
    }
  }
  // The field-reading bases between the registered frame classes and the frame family roots.
  NoteHandingOn(r, TmoxID3v22CustomEncodingTagClass);
  NoteHandingOn(r, TmoxID3v22CustomEncodingLangTagClass);
  NoteHandingOn(r, TmoxID3v23CustomEncodingTagClass);
  NoteHandingOn(r, TmoxID3v23CustomEncodingLangTagClass);
  NoteHandingOn(r, TmoxID3v23CustomEncodingMIMETypeTagClass);
  for (size_t n = 0; n < r.lists.size(); ++n) Reindex(r, static_cast<TmoxID3Registry>(n));
  return r;
}

Registries& TheRegistries() {
  static Registries registries = BuildRegistries();
  return registries;
}

void Register(TmoxID3Registry registry, const ID3ItemClass& cls) {
  Registries& r = TheRegistries();
  r.lists[static_cast<size_t>(registry)].push_back(&cls);
  Reindex(r, registry);
}

// The last registered class that passes `test`, asking the index's candidates for `key` and
// the classes asked always, from the last registered to the first.
template <class Key, class Test>
const ID3ItemClass* FindLast(TmoxID3Registry registry, const LookupIndex<Key>& index, const Key& key,
                             TmoxStream& stream, Test test) {
  StreamPositionGuard guard(stream);
  const int64_t pos = stream.Position();
  const auto& classes = TheRegistries().lists[static_cast<size_t>(registry)];
  static const std::vector<int> kNone;
  const auto found = index.byKey.find(key);
  const std::vector<int>& candidates = found == index.byKey.end() ? kNone : found->second;
  auto a = candidates.rbegin();
  auto b = index.always.rbegin();
  while (a != candidates.rend() || b != index.always.rend()) {
    const int i = (b == index.always.rend() || (a != candidates.rend() && *a > *b)) ? *a++ : *b++;
    const ID3ItemClass* cls = classes[static_cast<size_t>(i)];
    stream.Seek(pos);
    if (test(*cls)) return cls;
  }
  return nullptr;
}

const ID3ItemClass* FindFrame(TmoxID3Registry registry, TmoxStream& stream, std::string_view id, TmoxID3* owner) {
  return FindLast(registry, TheRegistries().idIndexes[static_cast<size_t>(registry)], id, stream,
                  [&](const ID3ItemClass& c) { return c.MatchesFrameID(stream, id, owner); });
}

const ID3ItemClass* FindByKey(TmoxID3Registry registry, TmoxStream& stream, std::u16string_view key, TmoxID3* owner) {
  return FindLast(registry, TheRegistries().keyIndexes[static_cast<size_t>(registry)], UpperCase(key), stream,
                  [&](const ID3ItemClass& c) { return c.MatchesKey(stream, key, owner); });
}

}  // namespace

const std::vector<const ID3ItemClass*>& RegisteredClasses(TmoxID3Registry registry) {
  return TheRegistries().lists[static_cast<size_t>(registry)];
}

void RegisterID3v22FrameClass(const ID3ItemClass& cls) { Register(TmoxID3Registry::ID3v22Frames, cls); }
void RegisterID3v23FrameClass(const ID3ItemClass& cls) { Register(TmoxID3Registry::ID3v23Frames, cls); }
void RegisterCOMExClass(const ID3ItemClass& cls) { Register(TmoxID3Registry::ID3v22Comments, cls); }
void RegisterCOMMExClass(const ID3ItemClass& cls) { Register(TmoxID3Registry::Comments, cls); }
void RegisterPRIVExClass(const ID3ItemClass& cls) { Register(TmoxID3Registry::PrivateOwners, cls); }
void RegisterTXXXExClass(const ID3ItemClass& cls) { Register(TmoxID3Registry::UserTexts, cls); }

const ID3ItemClass& FindID3v22FrameClass(TmoxStream& stream, std::string_view id, TmoxID3* owner) {
  const ID3ItemClass* c = FindFrame(TmoxID3Registry::ID3v22Frames, stream, id, owner);
  return c ? *c : TmoxID3v22TagClass;
}

const ID3ItemClass& FindID3v23FrameClass(TmoxStream& stream, std::string_view id, TmoxID3* owner) {
  const ID3ItemClass* c = FindFrame(TmoxID3Registry::ID3v23Frames, stream, id, owner);
  return c ? *c : TmoxID3v23TagClass;
}

const ID3ItemClass* FindCOMExClass(TmoxStream& stream, std::u16string_view key, TmoxID3* owner) {
  return FindByKey(TmoxID3Registry::ID3v22Comments, stream, key, owner);
}

const ID3ItemClass* FindCOMMExClass(TmoxStream& stream, std::u16string_view key, TmoxID3* owner) {
  return FindByKey(TmoxID3Registry::Comments, stream, key, owner);
}

const ID3ItemClass* FindPRIVExClass(TmoxStream& stream, std::u16string_view key, TmoxID3* owner) {
  return FindByKey(TmoxID3Registry::PrivateOwners, stream, key, owner);
}

const ID3ItemClass* FindTXXXExClass(TmoxStream& stream, std::u16string_view key, TmoxID3* owner) {
  return FindByKey(TmoxID3Registry::UserTexts, stream, key, owner);
}
