# The game developer's tools and the install and package rules: stoat-check links the
# runtime's own loaders, stoat-new writes a starter game with the asset writers.
set_target_properties(stoat_check PROPERTIES OUTPUT_NAME stoat-check)
target_link_libraries(stoat_check PRIVATE stoat_core)
set_target_properties(stoat_new PROPERTIES OUTPUT_NAME stoat-new)

include(GNUInstallDirs)
# The programs are collected at the end of the configure step, so that asset tools that
# other cmake files define later are installed too.
function(stoat_install_programs)
  set(programs stoat stoat_check stoat_new)
  foreach(tool stoat-import stl_floor)
    if(TARGET ${tool})
      list(APPEND programs ${tool})
    endif()
  endforeach()
  install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL stoat_install_programs)
# The README and the documents it links, side by side as in the tree so the links hold.
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/stoat)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DATADIR}/stoat/docs
  FILES_MATCHING PATTERN "*.md")
if(TARGET demo)
  # The ready demo folder: its scripts and the assets generated at build time.
  install(DIRECTORY ${CMAKE_BINARY_DIR}/demo/ DESTINATION ${CMAKE_INSTALL_DATADIR}/stoat/demo)
endif()

# The maintainer named in the package and its changelog: one place, for a packager to set.
set(STOAT_MAINTAINER "stoat maintainers <maintainers@users.noreply.c-seed-5e10ba2a.example>"
  CACHE STRING "The package's maintainer, as Name <address>")

# What Debian expects beside the programs: the licence as a machine-readable copyright
# file (made from LICENSE), the changelog, and a manual page for every program, each
# written from the program's own --help at build time.
set(STOAT_DEB_DIR ${CMAKE_BINARY_DIR}/debian)
file(READ ${CMAKE_SOURCE_DIR}/LICENSE licence)
string(REGEX MATCH "^Copyright \\(c\\) ([^\n]*)\n\n" copyright_line "${licence}")
set(copyright_holder "${CMAKE_MATCH_1}")
string(LENGTH "${copyright_line}" skip)
string(SUBSTRING "${licence}" ${skip} -1 licence_body)
string(STRIP "${licence_body}" licence_body)
# The licence text as a field's continuation lines: each indented, an empty one as " .".
string(REPLACE "\n\n" "\n.\n" licence_body "${licence_body}")
string(REPLACE "\n" "\n " licence_body "${licence_body}")
set(copyright_text "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: stoat
Upstream-Contact: ${STOAT_MAINTAINER}

Files: *
Copyright: ${copyright_holder}
License: Zlib
 ${licence_body}
")
file(WRITE ${STOAT_DEB_DIR}/copyright "${copyright_text}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${STOAT_DEB_DIR}/changelog @ONLY)
execute_process(COMMAND gzip -9n -c ${STOAT_DEB_DIR}/changelog OUTPUT_FILE ${STOAT_DEB_DIR}/changelog.gz)
install(FILES ${STOAT_DEB_DIR}/copyright ${STOAT_DEB_DIR}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

find_program(STOAT_HELP2MAN help2man)
if(STOAT_HELP2MAN)
  set(pages "")
  foreach(entry
      "stoat|stoat|run a stoat game folder"
      "stoat_check|stoat-check|check a stoat game folder without running it"
      "stoat_new|stoat-new|write a small starter game for stoat into a new folder"
      "stoat-import|stoat-import|convert models, images and sounds into the files stoat loads"
      "stl_floor|stl_floor|write an STL floor for stoat from a text grid or an OBJ mesh")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 target)
    list(GET entry 1 name)
    list(GET entry 2 summary)
    if(NOT TARGET ${target})
      continue()
    endif()
    set(page ${STOAT_DEB_DIR}/man/${name}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${STOAT_DEB_DIR}/man
      COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DNAME=${name} "-DSUMMARY=${summary}"
        -DVERSION=${PROJECT_VERSION} -DOUT=${page} -DHELP2MAN=${STOAT_HELP2MAN}
        -P ${CMAKE_SOURCE_DIR}/cmake/manpage.cmake
      DEPENDS ${target} ${CMAKE_SOURCE_DIR}/cmake/manpage.cmake
      COMMENT "Writing the manual page of ${name}")
    list(APPEND pages ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 OPTIONAL)
  endforeach()
  add_custom_target(manpages ALL DEPENDS ${pages})
else()
  message(STATUS "help2man not found: no manual pages (scripts/install-deps installs it)")
endif()

# `cpack -G DEB` (make package): a Debian package whose Depends are the shared libraries
# the installed programs link (found by dpkg-shlibdeps) plus the font the importer uses.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME stoat)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT "${STOAT_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small real-time 3D game runtime scripted in LuaJIT")
set(CPACK_PACKAGE_DESCRIPTION "stoat runs a game folder: script.lua with IQM models, DDS textures, an STL
floor and Ogg Vorbis sounds. Includes stoat-check, stoat-new and the asset
tools stoat-import and stl_floor.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION interpreters)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
find_program(STOAT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(STOAT_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libluajit-5.1-2, libglfw3, libgl1, libportaudio2, libvorbisfile3, libvorbisenc2, libassimp5, libsquish0, libsndfile1, libsamplerate0, fonts-dejavu-core")
endif()
include(CPack)

# `stoat --version` prints the project's version.
target_compile_definitions(stoat PRIVATE STOAT_VERSION="${PROJECT_VERSION}")
