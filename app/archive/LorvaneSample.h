#pragma once
#include <string>
#include <string_view>
#include <vector>

// One sample: the file it came from and that file's unknown-frame report.
// PackSample and UnpackSample name every field; one added here does not compile until they
// handle it.
struct TSample {
  std::string Path;
  // The unknown-frame report, item by item.
  std::vector<std::u16string> Report;
  // Where in the file a tag beyond its start stood ("appended at offset N"); empty for the tag
  // at the start.
  std::string Where = {};
};

// The sample as one string: each field in order, each text after its length.
std::string PackSample(const TSample& sample);
// The sample PackSample packed.
TSample UnpackSample(std::string_view packed);
