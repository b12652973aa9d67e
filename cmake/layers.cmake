# The engine's layers, one static library per folder of src/, each depending only on the
# layers below it (docs/internals.md, "Repository layout"). STOAT_BELOW_<layer> is the one
# statement of the direction: it names the layers a layer may include and link, and from
# it come
# - the include root of each layer, generated in the build tree with links to the visible
#   folders only, so that an upward `#include "layer/file.h"` fails to compile;
# - the target_link_libraries of each layer library;
# - the `layers` CTest checks (cmake/check_layers.cmake and the upward-include probe).
#
# The *_api.cpp bindings stay beside their core but compile into stoat_bindings, above
# script (they use script/args.h), the input binding of gl included.
# The registry (script/registry*.cpp) names every binding, so it compiles with them.
set(STOAT_LAYERS base math io gl model nav audio render scene script bindings app)
set(STOAT_BELOW_base "")
set(STOAT_BELOW_math base)
set(STOAT_BELOW_io base math)
set(STOAT_BELOW_gl base math io)
set(STOAT_BELOW_model base math io)
set(STOAT_BELOW_nav base math io)
set(STOAT_BELOW_audio base math io)
set(STOAT_BELOW_render base math io gl model)
set(STOAT_BELOW_scene base math io model nav render)
set(STOAT_BELOW_script base math io model nav audio render scene)
set(STOAT_BELOW_bindings base math io gl model nav audio render scene script)
set(STOAT_BELOW_app base math io gl model nav audio render scene script bindings)

# Third-party libraries of each layer: Lua only from script up, GL and GLFW only where they
# are called.
set(STOAT_EXTERNAL_base "")
set(STOAT_EXTERNAL_math m)
set(STOAT_EXTERNAL_io "")
set(STOAT_EXTERNAL_gl PkgConfig::GL PkgConfig::GLFW)
set(STOAT_EXTERNAL_model m)
set(STOAT_EXTERNAL_nav m)
set(STOAT_EXTERNAL_audio PkgConfig::PORTAUDIO PkgConfig::VORBISFILE Threads::Threads)
set(STOAT_EXTERNAL_render PkgConfig::GL PkgConfig::STB PkgConfig::FREETYPE Threads::Threads)
set(STOAT_EXTERNAL_scene m)
set(STOAT_EXTERNAL_script PkgConfig::LUAJIT)
set(STOAT_EXTERNAL_bindings PkgConfig::LUAJIT PkgConfig::GL)
set(STOAT_EXTERNAL_app PkgConfig::GLFW PkgConfig::LUAJIT)
# Layers that issue GL calls (and may use the prototypes of glext.h).
set(STOAT_GL_LAYERS gl render bindings)

# stb_image_write (screenshots) from libstb-dev; FreeType (fonts) from libfreetype-dev.
if(NOT TARGET PkgConfig::STB)
  pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)
endif()
if(NOT TARGET PkgConfig::FREETYPE)
  pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
endif()

set(STOAT_SRC ${CMAKE_SOURCE_DIR}/src)
# A new folder of src/ has to be given its place among the layers before it builds.
file(GLOB STOAT_SRC_FOLDERS LIST_DIRECTORIES true RELATIVE ${STOAT_SRC} CONFIGURE_DEPENDS ${STOAT_SRC}/*)
foreach(folder ${STOAT_SRC_FOLDERS})
  if(IS_DIRECTORY ${STOAT_SRC}/${folder} AND NOT folder IN_LIST STOAT_LAYERS)
    message(FATAL_ERROR "src/${folder} is not a layer: add it to STOAT_LAYERS and STOAT_BELOW_* in ${CMAKE_CURRENT_LIST_FILE}")
  endif()
endforeach()
file(GLOB STOAT_BINDING_SOURCES CONFIGURE_DEPENDS ${STOAT_SRC}/*/*_api.cpp)
list(APPEND STOAT_BINDING_SOURCES ${STOAT_SRC}/script/registry.cpp ${STOAT_SRC}/script/registry_table.cpp)

set(STOAT_LAYER_TARGETS "")
foreach(layer ${STOAT_LAYERS})
  # The include root: links to this layer's folder and those of the layers below it.
  set(root ${CMAKE_BINARY_DIR}/layers/${layer})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(visible ${STOAT_BELOW_${layer}} ${layer})
    if(IS_DIRECTORY ${STOAT_SRC}/${visible})
      file(CREATE_LINK ${STOAT_SRC}/${visible} ${root}/${visible} SYMBOLIC)
    endif()
  endforeach()

  if(layer STREQUAL "bindings")
    set(sources ${STOAT_BINDING_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${STOAT_SRC}/${layer}/*.cpp)
    list(REMOVE_ITEM sources ${STOAT_BINDING_SOURCES} ${STOAT_SRC}/app/main.cpp)
  endif()
  set(below "")
  foreach(dep ${STOAT_BELOW_${layer}})
    list(APPEND below stoat_${dep})
  endforeach()
  if(NOT sources)
    # A layer of headers only (base) has no archive: nothing of it can call up at link time.
    add_library(stoat_${layer} INTERFACE)
    target_link_libraries(stoat_${layer} INTERFACE ${below} ${STOAT_EXTERNAL_${layer}})
    continue()
  endif()
  add_library(stoat_${layer} STATIC ${sources})
  target_include_directories(stoat_${layer} PRIVATE ${root})
  target_compile_options(stoat_${layer} PRIVATE ${STOAT_WARNINGS})
  if(layer IN_LIST STOAT_GL_LAYERS)
    target_compile_definitions(stoat_${layer} PRIVATE GL_GLEXT_PROTOTYPES)
  endif()
  target_link_libraries(stoat_${layer} PUBLIC ${below} ${STOAT_EXTERNAL_${layer}})
  list(APPEND STOAT_LAYER_TARGETS stoat_${layer})
endforeach()

# The version string scripts read as stoat.version.
target_compile_definitions(stoat_app PRIVATE STOAT_VERSION="${PROJECT_VERSION}")

# Everything, for the executable, e2e tests, benchmarks, fuzzers and tools: the whole of
# src/ is visible from outside the layers. No declaration of a layer is defined above it
# (the layers.links check), so the archives link in their own order, top first.
add_library(stoat_core INTERFACE)
target_include_directories(stoat_core INTERFACE ${STOAT_SRC})
target_compile_definitions(stoat_core INTERFACE GL_GLEXT_PROTOTYPES)
target_link_libraries(stoat_core INTERFACE stoat_app
  PkgConfig::LUAJIT PkgConfig::GLFW PkgConfig::GL PkgConfig::STB PkgConfig::FREETYPE PkgConfig::PORTAUDIO PkgConfig::VORBISFILE Threads::Threads m)
