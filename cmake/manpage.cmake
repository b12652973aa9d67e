# Writes the manual page of one program from its own --help and --version (help2man), so
# the page and the program's help cannot drift apart; the page is gzipped as Debian wants.
# cmake -DPROGRAM=path -DNAME=name -DSUMMARY=text -DVERSION=x.y.z -DOUT=name.1.gz -P manpage.cmake
# A program that does not answer --version with "NAME VERSION" gets no page and a
# warning (the package check then reports the missing page); help2man failing on a
# program that does answer is an error.
set(env env -u DISPLAY -u WAYLAND_DISPLAY)
execute_process(COMMAND ${env} timeout 20 ${PROGRAM} --version
  OUTPUT_VARIABLE answer ERROR_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT answer STREQUAL "${NAME} ${VERSION}\n")
  file(REMOVE ${OUT})
  message(WARNING "${NAME} --version does not answer \"${NAME} ${VERSION}\": no manual page written")
  return()
endif()
# help2man takes the synopsis from a line starting "Usage:"; the programs write "usage:".
# It runs them through a wrapper of the program's own name that says it help2man's way.
get_filename_component(out_dir ${OUT} DIRECTORY)
set(wrapper_dir ${out_dir}/help2man-${NAME})
file(MAKE_DIRECTORY ${wrapper_dir})
file(WRITE ${wrapper_dir}/${NAME}
  "#!/bin/sh\nset -e\n'${PROGRAM}' \"$@\" | sed '1s/^usage:/Usage:/'\n")
file(CHMOD ${wrapper_dir}/${NAME} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
execute_process(COMMAND ${env} timeout 20 ${HELP2MAN} --no-info --name=${SUMMARY} --output=${OUT}.tmp
    ${wrapper_dir}/${NAME}
  RESULT_VARIABLE status ERROR_VARIABLE errors)
file(REMOVE_RECURSE ${wrapper_dir})
if(NOT status EQUAL 0)
  file(REMOVE ${OUT}.tmp)
  message(FATAL_ERROR "help2man could not write the manual page of ${NAME}: ${errors}")
endif()
execute_process(COMMAND gzip -9n -c ${OUT}.tmp OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
file(REMOVE ${OUT}.tmp)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "gzip could not compress the manual page of ${NAME}")
endif()
