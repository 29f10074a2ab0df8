#include "id3/moxID3GenreFrames.h"

constinit const ClassOf<TmoxID3v22TCOTag, ID3ItemClass> TmoxID3v22TCOTagClass{
    "TmoxID3v22TCOTag", &TmoxID3v22CustomEncodingTextListTagClass};
constinit const ClassOf<TmoxID3v23TCONTag, ID3ItemClass> TmoxID3v23TCONTagClass{
    "TmoxID3v23TCONTag", &TmoxID3v23CustomEncodingTextListTagClass};
