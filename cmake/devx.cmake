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

# `cpack -G DEB` (make package): a Debian package whose Depends are the shared libraries
# the installed programs link (found by dpkg-shlibdeps) plus the font the importer uses.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME stoat)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT "stoat developers <stoat@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small real-time 3D game runtime scripted in LuaJIT")
set(CPACK_PACKAGE_DESCRIPTION
  "stoat runs a game folder: script.lua with IQM models, DDS textures, an STL floor and Ogg Vorbis sounds. Includes stoat-check, stoat-new and the asset tools.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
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
