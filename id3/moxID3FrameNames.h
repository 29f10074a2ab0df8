#pragma once
#include <string>
#include <string_view>

// Display name of a 3-byte ID3v2.2 identifier; without a table entry, its GetID text.
std::u16string ID3v22FrameName(std::string_view id);
// Display name of a 4-byte ID3v2.3/2.4 identifier; without a table entry, its GetID text.
std::u16string ID3v23FrameName(std::string_view id);
