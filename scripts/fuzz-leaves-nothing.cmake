# A libFuzzer target's timed run leaves nothing behind: no temporary folder (its machine root) and
# no shared memory block. libFuzzer ends a run of -max_total_time with exit(), as any user stops it.
#   cmake -D FUZZER=<binary> -D SEEDS=<folder> -D WORK=<fresh folder> -P fuzz-leaves-nothing.cmake
foreach(var FUZZER SEEDS WORK)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/tmp" "${WORK}/corpus")
file(GLOB shm_before RELATIVE /dev/shm /dev/shm/*)
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK}/tmp
                        ${FUZZER} -max_total_time=3 -print_final_stats=0 ${WORK}/corpus ${SEEDS}
                RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} ended with ${status}:\n${said}")
endif()
file(GLOB left RELATIVE "${WORK}/tmp" "${WORK}/tmp/*")
# Shared memory is named after its machine root ("/zel-<root hash>-mem-<name>"), and the run's
# root is gone: a block made during the run that is still there is one the run left.
file(GLOB shm_after RELATIVE /dev/shm /dev/shm/zel-*)
list(REMOVE_ITEM shm_after ${shm_before} "")
set(shm_left "")
foreach(name IN LISTS shm_after)
  if(name MATCHES "-mem-VIDDATA$")
    list(APPEND shm_left "/dev/shm/${name}")
  endif()
endforeach()
if(left OR shm_left)
  list(JOIN left " " left_names)
  list(JOIN shm_left " " shm_names)
  message(FATAL_ERROR "${FUZZER} left behind: ${left_names} ${shm_names}")
endif()
file(REMOVE_RECURSE "${WORK}")
