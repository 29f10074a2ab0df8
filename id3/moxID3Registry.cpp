#include "id3/moxID3Registry.h"

#include <array>
#include <deque>
#include <memory>
#include <string>

#include "id3/moxID3Frame.h"

namespace {

struct Registries {
  std::array<std::vector<const ID3ItemClass*>, static_cast<size_t>(TmoxID3Registry::Count)> lists;
  std::deque<std::string> names;
  std::vector<std::unique_ptr<ID3ItemClass>> nameOnlyClasses;
};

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
      r.nameOnlyClasses.push_back(std::make_unique<ID3ItemClass>(name, row.base));
      classes.push_back(r.nameOnlyClasses.back().get());
    }
  }
  return r;
}

Registries& TheRegistries() {
  static Registries registries = BuildRegistries();
  return registries;
}

std::vector<const ID3ItemClass*>& List(TmoxID3Registry registry) {
  return TheRegistries().lists[static_cast<size_t>(registry)];
}

template <class Test>
const ID3ItemClass* FindLast(TmoxID3Registry registry, TmoxStream& stream, Test test) {
  StreamPositionGuard guard(stream);
  const int64_t pos = stream.Position();
  const auto& classes = List(registry);
  for (auto it = classes.rbegin(); it != classes.rend(); ++it) {
    stream.Seek(pos);
    if (test(**it)) return *it;
  }
  return nullptr;
}

const ID3ItemClass* FindByKey(TmoxID3Registry registry, TmoxStream& stream, std::u16string_view key, TmoxID3* owner) {
  return FindLast(registry, stream, [&](const ID3ItemClass& c) { return c.MatchesKey(stream, key, owner); });
}

}  // namespace

const std::vector<const ID3ItemClass*>& RegisteredClasses(TmoxID3Registry registry) { return List(registry); }

void RegisterID3v22FrameClass(const ID3ItemClass& cls) { List(TmoxID3Registry::ID3v22Frames).push_back(&cls); }
void RegisterID3v23FrameClass(const ID3ItemClass& cls) { List(TmoxID3Registry::ID3v23Frames).push_back(&cls); }
void RegisterCOMExClass(const ID3ItemClass& cls) { List(TmoxID3Registry::ID3v22Comments).push_back(&cls); }
void RegisterCOMMExClass(const ID3ItemClass& cls) { List(TmoxID3Registry::Comments).push_back(&cls); }
void RegisterPRIVExClass(const ID3ItemClass& cls) { List(TmoxID3Registry::PrivateOwners).push_back(&cls); }
void RegisterTXXXExClass(const ID3ItemClass& cls) { List(TmoxID3Registry::UserTexts).push_back(&cls); }

const ID3ItemClass& FindID3v22FrameClass(TmoxStream& stream, std::string_view id, TmoxID3* owner) {
  const ID3ItemClass* c = FindLast(TmoxID3Registry::ID3v22Frames, stream,
                                   [&](const ID3ItemClass& k) { return k.MatchesFrameID(stream, id, owner); });
  return c ? *c : TmoxID3v22TagClass;
}

const ID3ItemClass& FindID3v23FrameClass(TmoxStream& stream, std::string_view id, TmoxID3* owner) {
  const ID3ItemClass* c = FindLast(TmoxID3Registry::ID3v23Frames, stream,
                                   [&](const ID3ItemClass& k) { return k.MatchesFrameID(stream, id, owner); });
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
