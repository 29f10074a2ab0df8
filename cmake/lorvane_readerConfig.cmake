# The Lorvane reader: find_package(lorvane_reader) gives the static library target lorvane::reader.
include("${CMAKE_CURRENT_LIST_DIR}/lorvane_readerTargets.cmake")
