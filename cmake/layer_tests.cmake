# The `layers` CTest checks of the direction set in cmake/layers.cmake:
# - layers.includes: every #include of every source of src/ names a folder its layer may
#   see, Lua headers appear only from script up, GL and GLFW headers only where allowed;
# - layers.downward_include / layers.upward_include: a probe compiled against a layer's
#   generated include root, once including a header below it (must compile) and once a
#   header above it (must fail to compile);
# - layers.links: no layer library uses a symbol that only a layer it may not see defines
#   (cmake/check_links.cmake over nm), and layers.upward_link: the same check fails when
#   math is given an object that calls into app.
set(STOAT_LAYER_MAP "")
foreach(layer ${STOAT_LAYERS})
  string(JOIN "," visible ${STOAT_BELOW_${layer}} ${layer})
  list(APPEND STOAT_LAYER_MAP "${layer}=${visible}")
endforeach()
string(JOIN "," STOAT_BINDING_FILES ${STOAT_BINDING_SOURCES})
add_test(NAME layers.includes
  COMMAND ${CMAKE_COMMAND} "-DSRC=${STOAT_SRC}" "-DLAYER_MAP=${STOAT_LAYER_MAP}"
    "-DBINDING_FILES=${STOAT_BINDING_FILES}" -P ${CMAKE_SOURCE_DIR}/cmake/check_layers.cmake)

set(probe_dir ${CMAKE_BINARY_DIR}/layers-probe)
file(WRITE ${probe_dir}/downward.cpp "#include \"render/vram.h\"\nint main() { return 0; }\n")
file(WRITE ${probe_dir}/upward.cpp "#include \"scene/entity.h\"\nint main() { return 0; }\n")
add_test(NAME layers.downward_include
  COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${CMAKE_BINARY_DIR}/layers/scene
    ${probe_dir}/downward.cpp)
add_test(NAME layers.upward_include
  COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -fsyntax-only -I${CMAKE_BINARY_DIR}/layers/render
    ${probe_dir}/upward.cpp)
set_tests_properties(layers.upward_include PROPERTIES WILL_FAIL TRUE)
set_tests_properties(layers.includes layers.downward_include layers.upward_include PROPERTIES LABELS layers)

set(STOAT_LAYER_LIBS "")
foreach(layer ${STOAT_LAYERS})
  if(stoat_${layer} IN_LIST STOAT_LAYER_TARGETS)
    list(APPEND STOAT_LAYER_LIBS "${layer}=$<TARGET_FILE:stoat_${layer}>")
  endif()
endforeach()
add_test(NAME layers.links
  COMMAND ${CMAKE_COMMAND} "-DNM=${CMAKE_NM}" "-DLAYER_MAP=${STOAT_LAYER_MAP}"
    "-DLIBS=${STOAT_LAYER_LIBS}" -P ${CMAKE_SOURCE_DIR}/cmake/check_links.cmake)
file(WRITE ${probe_dir}/upward_link.cpp
  "void FrameClock_Begin();\nvoid layers_probe() { FrameClock_Begin(); }\n")
add_library(stoat_layers_probe STATIC ${probe_dir}/upward_link.cpp)
set(probe_libs ${STOAT_LAYER_LIBS})
list(TRANSFORM probe_libs REPLACE "^math=(.*)$" "math=\\1,$<TARGET_FILE:stoat_layers_probe>")
add_test(NAME layers.upward_link
  COMMAND ${CMAKE_COMMAND} "-DNM=${CMAKE_NM}" "-DLAYER_MAP=${STOAT_LAYER_MAP}"
    "-DLIBS=${probe_libs}" -P ${CMAKE_SOURCE_DIR}/cmake/check_links.cmake)
# Passes only on the probe's own line, not on any failure of the check.
set_tests_properties(layers.upward_link PROPERTIES
  PASS_REGULAR_EXPRESSION "math uses _Z16FrameClock_Beginv, defined only in app")
set_tests_properties(layers.links layers.upward_link PROPERTIES LABELS layers)
