#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "app/dump/LorvaneDumpModel.h"

class TmoxID3;
class TmoxMediaInfoItem;

// What failed in the frame whose reading failed with item.Error, in numbers: the encoding
// byte of "Unknown encode", the sizes of a short read; nullopt for other failures.
std::optional<std::string> FailureDetail(TmoxStream& stream, const TmoxMediaInfoItem& frame, const TDumpItem& item,
                                         const TDumpTag& tag);
// The same for a load that failed in the tag header or the extended header (item kind `kind`).
std::optional<std::string> LoadFailureDetail(TmoxStream& stream, const TmoxID3& tag, TDumpItemKind kind);
// Adds a note to the tag and to each frame wherever the reader reads it otherwise than the
// ID3v2 standards say, and what that does to the values shown. The stream holds the tag from its
// header; the offsets the notes name are counted from tag.Offset, the tag's place in its file.
void AddDepartureNotes(TmoxStream& stream, TDumpTag& tag);
