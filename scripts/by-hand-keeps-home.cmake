# A test binary started by hand, outside CTest's environment, writes nothing into the HOME it was
# started with: it sets the suite's test environment itself.
#   cmake -D TEST_BINARY=<binary> -D FILTER=<gtest filter> -D WORK=<fresh folder> -P by-hand-keeps-home.cmake
foreach(var TEST_BINARY FILTER WORK)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=XDG_DATA_HOME --unset=XDG_CONFIG_HOME
                        --unset=XDG_CACHE_HOME --unset=XDG_STATE_HOME --unset=XDG_RUNTIME_DIR --unset=TMPDIR
                        --unset=ZEL_MACHINE_ROOT HOME=${WORK}
                        ${TEST_BINARY} --gtest_filter=${FILTER}
                RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST_BINARY} ended with ${status}:\n${said}")
endif()
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${WORK}" "${WORK}/*")
if(left)
  list(SORT left)
  list(JOIN left "\n  " names)
  message(FATAL_ERROR "${TEST_BINARY}, run by hand, wrote into the HOME it was started with:\n  ${names}")
endif()
file(REMOVE_RECURSE "${WORK}")
