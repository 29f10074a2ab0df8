#include "shell/moxShellThemes.h"
