# Run by CTest after the test programs' discovered tests are read: adds the label `long`
# to every test whose name matches one of stoat_long_patterns, keeping its folder label
# (the part of the name before the first dot). A pattern that matches nothing is reported,
# so that a renamed long test does not quietly join the quick run.
set(stoat_all_tests "")
foreach(program ${stoat_test_lists})
  list(APPEND stoat_all_tests ${${program}_TESTS})
endforeach()
if(stoat_all_tests)
  foreach(pattern ${stoat_long_patterns})
    set(matched FALSE)
    foreach(test ${stoat_all_tests})
      if(test MATCHES "${pattern}")
        string(REGEX REPLACE "\\..*" "" folder "${test}")
        set_tests_properties(${test} PROPERTIES LABELS "${folder};long")
        set(matched TRUE)
      endif()
    endforeach()
    if(NOT matched)
      message(WARNING "the long-test pattern ${pattern} (tests/CMakeLists.txt) matches no test")
    endif()
  endforeach()
endif()
