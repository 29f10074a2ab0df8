#include "id3/moxID3StructuredFrames.h"

constinit const ClassOf<TmoxID3v23IPLSTag, ID3ItemClass> TmoxID3v23IPLSTagClass{"TmoxID3v23IPLSTag",
                                                                                &TmoxID3v23CustomEncodingTagClass};
constinit const ClassOf<TmoxID3v23SYLTTag, ID3ItemClass> TmoxID3v23SYLTTagClass{
    "TmoxID3v23SYLTTag", &TmoxID3v23CustomEncodingLangTagClass};
constinit const ClassOf<TmoxID3v23TLANTag, ID3ItemClass> TmoxID3v23TLANTagClass{"TmoxID3v23TLANTag",
                                                                                &TmoxID3v23CustomEncodingTagClass};
constinit const ClassOf<TmoxID3v23TFLTTag, ID3ItemClass> TmoxID3v23TFLTTagClass{
    "TmoxID3v23TFLTTag", &TmoxID3v23CustomEncodingTextTagClass};
