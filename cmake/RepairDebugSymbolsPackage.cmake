# Run by cpack after it made the packages: the debug-symbol package it makes lists the build
# machine's absolute paths in its md5sums and has no documentation folder. Rebuild it with
# md5sums relative to its root, plain-file permissions on the symbol files, and its document
# folder pointing to the tool's own, as Debian's own symbol packages do.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "-dbgsym_[^/]*\\.ddeb$")
    continue()
  endif()
  set(root ${package}.tree)
  file(REMOVE_RECURSE ${root})
  execute_process(COMMAND dpkg-deb -R ${package} ${root} COMMAND_ERROR_IS_FATAL ANY)
  file(STRINGS ${root}/DEBIAN/md5sums lines)
  set(md5sums "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^([0-9a-f]+)  .*-dbgsym/" "\\1  " line "${line}")
    string(APPEND md5sums "${line}\n")
  endforeach()
  file(WRITE ${root}/DEBIAN/md5sums "${md5sums}")
  file(GLOB_RECURSE symbols ${root}/usr/lib/debug/*.debug)
  file(CHMOD ${symbols} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  file(MAKE_DIRECTORY ${root}/usr/share/doc)
  file(CREATE_LINK ${CPACK_DEBIAN_PACKAGE_NAME} ${root}/usr/share/doc/${CPACK_DEBIAN_PACKAGE_NAME}-dbgsym SYMBOLIC)
  execute_process(COMMAND dpkg-deb --root-owner-group -b ${root} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${root})
endforeach()
