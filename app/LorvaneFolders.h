#pragma once
#include <dirent.h>

#include <string>
#include <string_view>

// Owns an open directory listing (`opendir`/`fdopendir`): closes it when the guard goes.
class DirectoryGuard {
public:
  explicit DirectoryGuard(DIR* dir) : dir_(dir) {}
  ~DirectoryGuard();
  DirectoryGuard(const DirectoryGuard&) = delete;
  DirectoryGuard& operator=(const DirectoryGuard&) = delete;
  DIR* get() const { return dir_; }

private:
  DIR* dir_;
};

// The folder path `dir` ending with exactly the one '/' it may already have.
std::string WithTrailingSlash(std::string_view dir);
