#pragma once
#include <string>
#include <string_view>

// The escape rules of frame identifiers, class names and identifier bytes, side by side.

// The identifier form that frame class names use: bytes of 0x20 and below and of 0x80 and
// above become x and two uppercase hex digits ("TCP " gives "TCPx20").
std::string EscapeFrameID(std::string_view id);
// The same form of an identifier of up to four bytes (any further bytes are left out), written
// into `out` without allocating; a view of the characters written.
std::string_view EscapeFrameID(std::string_view id, char (&out)[12]);
// The GetID form: bytes below 0x20 and of 0x80 and above become \xNN ("TCP\0" gives "TCP\x00").
std::string EscapeIDText(std::string_view id);
// The unique-file-identifier form: bytes below 0x20 become \xNN, every other byte is the
// character with its code.
std::u16string EscapeControlBytes(std::string_view bytes);
// Decodes the key part of a specialisation class name: x and two hex digits (either case)
// give the character with that code; every other character stands for itself. Key bytes of
// private-frame owners come out as the code units 0-255.
std::u16string DecodeClassKey(std::string_view middle);
// Is `key` what DecodeClassKey gives for `middle` (compared by the upper-case form of each
// character when `ignoreCase`)? Builds no key.
bool ClassKeyEquals(std::string_view middle, std::u16string_view key, bool ignoreCase);
