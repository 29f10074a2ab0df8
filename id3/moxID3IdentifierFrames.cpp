#include "id3/moxID3IdentifierFrames.h"

constinit const ClassOf<TmoxID3v22UFITag, ID3ItemClass> TmoxID3v22UFITagClass{"TmoxID3v22UFITag", &TmoxID3v22TagClass};
constinit const ClassOf<TmoxID3v23UFIDTag, ID3ItemClass> TmoxID3v23UFIDTagClass{"TmoxID3v23UFIDTag",
                                                                                &TmoxID3v23TagClass};
constinit const ClassOf<TmoxID3v22PCSTag, ID3ItemClass> TmoxID3v22PCSTagClass{"TmoxID3v22PCSTag",
                                                                              &TmoxID3v22CustomTagClass};
constinit const ClassOf<TmoxID3v23PCSTTag, ID3ItemClass> TmoxID3v23PCSTTagClass{"TmoxID3v23PCSTTag",
                                                                                &TmoxID3v23CustomTagClass};
constinit const ClassOf<TmoxID3v23PCNTTag, ID3ItemClass> TmoxID3v23PCNTTagClass{"TmoxID3v23PCNTTag",
                                                                                &TmoxID3v23CustomTagClass};
constinit const ClassOf<TmoxID3v23POPMTag, ID3ItemClass> TmoxID3v23POPMTagClass{"TmoxID3v23POPMTag",
                                                                                &TmoxID3v23PCNTTagClass};
constinit const ClassOf<TmoxID3v23MCDITag, ID3ItemClass> TmoxID3v23MCDITagClass{"TmoxID3v23MCDITag",
                                                                                &TmoxID3v23TagClass};
constinit const ClassOf<TmoxID3v23RGADTag, ID3ItemClass> TmoxID3v23RGADTagClass{"TmoxID3v23RGADTag",
                                                                                &TmoxID3v23CustomTagClass};
