# The `layers` CTest checks of the direction set in cmake/layers.cmake:
# - layers.includes: every #include of every source of src/ names a folder its layer may
#   see, Lua headers appear only from script up, GL and GLFW headers only where allowed;
# - layers.downward_include / layers.upward_include: a probe compiled against a layer's
#   generated include root, once including a header below it (must compile) and once a
#   header above it (must fail to compile).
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
