# A libFuzzer target's timed run leaves nothing behind: no temporary folder (its machine root) and
# no shared memory block. libFuzzer ends a run of -max_total_time with exit(), as any user stops it.
#   cmake -D FUZZER=<binary> -D SEEDS=<folder> -D WORK=<fresh folder> -D SHM_PREFIX_TOOL=<zel_shm_prefix>
#         -P fuzz-leaves-nothing.cmake
# The run's machine root is a folder this script names (ZEL_FUZZ_MACHINE_ROOT): the names of its
# shared memory blocks carry its user and the root, and only those are the run's. Every other
# program of the machine, of any user, makes and drops blocks in /dev/shm meanwhile.
foreach(var FUZZER SEEDS WORK SHM_PREFIX_TOOL)
  if(NOT ${var})
    message(FATAL_ERROR "${var} not given")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/tmp" "${WORK}/corpus")
set(root "${WORK}/tmp/machine")
execute_process(COMMAND ${SHM_PREFIX_TOOL} ${root} RESULT_VARIABLE status OUTPUT_VARIABLE blocks
                ERROR_VARIABLE said OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT status EQUAL 0 OR NOT blocks MATCHES "^/dev/shm/zel-[0-9]+-[0-9a-f]+-$")
  message(FATAL_ERROR "no names for the run's shared memory from ${SHM_PREFIX_TOOL}: ${status} ${blocks} ${said}")
endif()
# Blocks of an earlier run of this root, which an interrupted check left, go with its folder.
file(GLOB stale "${blocks}*")
if(stale)
  file(REMOVE ${stale})
endif()
# No names of newly covered functions (-print_funcs=0): libFuzzer asks a symbolizer program for
# them, which it starts and leaves to end on its own once the fuzzer has gone.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK}/tmp ZEL_FUZZ_MACHINE_ROOT=${root}
                        ${FUZZER} -max_total_time=3 -print_final_stats=0 -print_funcs=0
                        ${WORK}/corpus ${SEEDS}
                RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} ended with ${status}:\n${said}")
endif()
file(GLOB left RELATIVE "${WORK}/tmp" "${WORK}/tmp/*")
file(GLOB shm_left "${blocks}*")
if(left OR shm_left)
  list(JOIN left " " left_names)
  list(JOIN shm_left " " shm_names)
  message(FATAL_ERROR "${FUZZER} left behind: ${left_names} ${shm_names}")
endif()
file(REMOVE_RECURSE "${WORK}")
