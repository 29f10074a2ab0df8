#include "imagedim/moxImageDim.h"
