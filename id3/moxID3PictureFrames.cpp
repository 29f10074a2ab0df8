#include "id3/moxID3PictureFrames.h"

constinit const ClassOf<TmoxID3v22PICTag, ID3ItemClass> TmoxID3v22PICTagClass{"TmoxID3v22PICTag",
                                                                              &TmoxID3v22CustomEncodingTagClass};
constinit const ClassOf<TmoxID3v23APICTag, ID3ItemClass> TmoxID3v23APICTagClass{
    "TmoxID3v23APICTag", &TmoxID3v23CustomEncodingMIMETypeTagClass};
constinit const ClassOf<TmoxID3v23GEOBTag, ID3ItemClass> TmoxID3v23GEOBTagClass{
    "TmoxID3v23GEOBTag", &TmoxID3v23CustomEncodingMIMETypeTagClass};
