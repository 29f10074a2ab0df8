#pragma once
#include <span>
#include <string_view>
#include <vector>

#include "id3/moxID3Item.h"

// The six frame class registries.
enum class TmoxID3Registry {
  ID3v22Frames,    // ID3v2.2 frame classes by identifier
  ID3v22Comments,  // ID3v2.2 comment specialisations by description
  ID3v23Frames,    // ID3v2.3/2.4 frame classes by identifier
  Comments,        // comment specialisations by description
  UserTexts,       // user-text specialisations by description
  PrivateOwners,   // private-frame specialisations by owner
  Count
};

// One row of the registration table: a name-only class "prefix + key + Tag" on `base`, or,
// when `own` is set, that hand-written class itself.
struct TmoxClassRow {
  std::string_view key;
  const ID3ItemClass* base = nullptr;
  const ID3ItemClass* own = nullptr;
};

// A row for the name-only class of `key` on `base`.
constexpr TmoxClassRow Row(std::string_view key, const ID3ItemClass& base) { return {key, &base, nullptr}; }
// A row for the hand-written class `cls`.
constexpr TmoxClassRow Own(const ID3ItemClass& cls) { return {{}, nullptr, &cls}; }

// The rows of one registry with the class-name prefix of its name-only classes.
struct TmoxRegistrationList {
  TmoxID3Registry registry;
  std::string_view prefix;
  std::span<const TmoxClassRow> rows;
};

// The registration table, in registration order.
std::span<const TmoxRegistrationList> RegistrationTable();

// Appends a class to a registry (start-up only, before any thread reads the registries).
void RegisterClass(TmoxID3Registry registry, const ID3ItemClass& cls);
// Removes the last registration of `cls` from a registry (tests that register their own).
void UnregisterClass(TmoxID3Registry registry, const ID3ItemClass& cls);
void RegisterID3v22FrameClass(const ID3ItemClass& cls);
void RegisterID3v23FrameClass(const ID3ItemClass& cls);
void RegisterCOMExClass(const ID3ItemClass& cls);
void RegisterCOMMExClass(const ID3ItemClass& cls);
void RegisterPRIVExClass(const ID3ItemClass& cls);
void RegisterTXXXExClass(const ID3ItemClass& cls);

// Lookups: the last registered class whose test passes, as if every class were asked from the
// last registered to the first; the stream is put back where it was. The frame lookups fall
// back to the generic raw-data class.
const ID3ItemClass& FindID3v22FrameClass(TmoxStream& stream, std::string_view id, TmoxID3Owner* owner);
const ID3ItemClass& FindID3v23FrameClass(TmoxStream& stream, std::string_view id, TmoxID3Owner* owner);
const ID3ItemClass* FindCOMExClass(TmoxStream& stream, std::u16string_view key, TmoxID3Owner* owner);
const ID3ItemClass* FindCOMMExClass(TmoxStream& stream, std::u16string_view key, TmoxID3Owner* owner);
const ID3ItemClass* FindPRIVExClass(TmoxStream& stream, std::u16string_view key, TmoxID3Owner* owner);
const ID3ItemClass* FindTXXXExClass(TmoxStream& stream, std::u16string_view key, TmoxID3Owner* owner);

// The classes of one registry in registration order (the table is registered on first use).
const std::vector<const ID3ItemClass*>& RegisteredClasses(TmoxID3Registry registry);
