# The tool's files beside its programs (manual, completions, desktop metadata, file-manager
# actions, Debian documents) and the Debian package of the `lorvane` component, built by cpack.
# Only the `lorvane` component goes into the package, whatever else the tree installs.

set(LORVANE_HOMEPAGE "https://lorvane.org" CACHE STRING "Project home page, also the base of the screenshot URLs")
set(LORVANE_APP_ID "org.lorvane.lorvane")
set(LORVANE_MAINTAINER "Lorvane developers <maintainers@lorvane.org>" CACHE STRING "Debian package maintainer")

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
set(generated_dir ${PROJECT_BINARY_DIR}/packaging)

# Debian wants the manual page and the changelog compressed without a time stamp.
configure_file(${packaging_dir}/lorvane.1 ${generated_dir}/lorvane.1 @ONLY)
configure_file(${packaging_dir}/changelog ${generated_dir}/changelog COPYONLY)
configure_file(${packaging_dir}/lorvane.metainfo.xml.in ${generated_dir}/${LORVANE_APP_ID}.metainfo.xml @ONLY)
add_custom_command(OUTPUT ${generated_dir}/lorvane.1.gz ${generated_dir}/changelog.gz
  COMMAND gzip -n -9 -k -f ${generated_dir}/lorvane.1 ${generated_dir}/changelog
  DEPENDS ${generated_dir}/lorvane.1 ${generated_dir}/changelog
  VERBATIM)
add_custom_target(lorvane_docs ALL DEPENDS ${generated_dir}/lorvane.1.gz ${generated_dir}/changelog.gz)

file(CREATE_LINK lorvane.1.gz ${generated_dir}/lorvane-window.1.gz SYMBOLIC)
install(FILES ${generated_dir}/lorvane.1.gz ${generated_dir}/lorvane-window.1.gz DESTINATION share/man/man1
        COMPONENT lorvane)
install(FILES ${packaging_dir}/completions/lorvane.bash DESTINATION share/bash-completion/completions
        RENAME lorvane COMPONENT lorvane)
install(FILES ${packaging_dir}/completions/_lorvane DESTINATION share/zsh/vendor-completions COMPONENT lorvane)
install(FILES ${packaging_dir}/completions/lorvane.fish DESTINATION share/fish/vendor_completions.d
        COMPONENT lorvane)
install(FILES ${generated_dir}/${LORVANE_APP_ID}.metainfo.xml DESTINATION share/metainfo COMPONENT lorvane)
install(FILES ${packaging_dir}/file-manager/lorvane-scan.desktop DESTINATION share/file-manager/actions
        COMPONENT lorvane)
install(FILES ${packaging_dir}/kio/lorvane-scan.desktop DESTINATION share/kio/servicemenus COMPONENT lorvane)
install(FILES ${packaging_dir}/copyright ${generated_dir}/changelog.gz DESTINATION share/doc/lorvane
        COMPONENT lorvane)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lorvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Lorvane developers")
set(CPACK_PACKAGE_CONTACT ${LORVANE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "collect samples of ID3 tags its reader does not recognise")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_COMPONENTS_ALL lorvane)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME lorvane)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${LORVANE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${LORVANE_HOMEPAGE})
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Binaries stripped, their debug symbols in lorvane-dbgsym.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/RepairDebugSymbolsPackage.cmake)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Lorvane walks a folder tree, parses the ID3v2 tag of every file with its own
reader and stores the raw tag bytes of every file whose tag holds something
unusual (unregistered frames, unknown comment, user-text or private keys,
encrypted, compressed or grouped frames, a footer flag, a frame that failed
to parse) in a ZIP archive on the desktop. It has a small window and two
commands without one: scan (the same scan) and dump (a file's tag as the
reader sees it).")
include(CPack)
