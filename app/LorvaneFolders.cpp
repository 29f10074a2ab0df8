/*
 * Closes a held directory listing when its guard is destroyed, and appends a missing trailing
 * slash to a folder path.
 */
#include "app/LorvaneFolders.h"

DirectoryGuard::~DirectoryGuard() {
  if (dir_) ::closedir(dir_);
}

std::string WithTrailingSlash(std::string_view dir) {
  std::string out(dir);
  if (!out.ends_with('/')) out += '/';
  return out;
}
