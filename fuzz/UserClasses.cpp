/*
 * Defines six classes, each adding only a name to a built-in frame or specialisation base, and
 * registers each through its own registration call. The lambda that initialises the static flag
 * runs those six calls on the first call only, so the fuzz target's start-up and the seed writer
 * can each call RegisterUserClasses without registering twice.
 */
#include "fuzz/UserClasses.h"

#include "id3/moxID3CommentFrames.h"
#include "id3/moxID3PrivateFrames.h"
#include "id3/moxID3Registry.h"
#include "id3/moxID3TextFrames.h"

namespace {

// Classes that add nothing but their names, as a user's table rows would.
const ID3ItemClass kID3v22Frame("TmoxID3v22XLVTag", &TmoxID3v22CustomEncodingTextTagClass);
const ID3ItemClass kID3v22Comment("TmoxID3v22COMExLorvaneUserTag", &TmoxID3v22COMExTagClass);
const ID3ItemClass kID3v23Frame("TmoxID3v23XLVUTag", &TmoxID3v23CustomEncodingTextTagClass);
const ID3ItemClass kComment("TmoxID3v23COMMExLorvaneUserTag", &TmoxID3v23COMMExTagClass);
const ID3ItemClass kUserText("TmoxID3v23TXXXExLorvaneUserTag", &TmoxID3v23TXXXExTagClass);
const ID3ItemClass kPrivateOwner("TmoxID3v23PRIVExLorvaneUserTag", &TmoxID3v23PRIVExTagClass);

}  // namespace

void RegisterUserClasses() {
  // The initialiser of a function-local static runs once, so later calls neither repeat nor undo
  // the six registrations.
  static const bool registered = [] {
    RegisterID3v22FrameClass(kID3v22Frame);
    RegisterCOMExClass(kID3v22Comment);
    RegisterID3v23FrameClass(kID3v23Frame);
    RegisterCOMMExClass(kComment);
    RegisterTXXXExClass(kUserText);
    RegisterPRIVExClass(kPrivateOwner);
    return true;
  }();
  (void)registered;
}
