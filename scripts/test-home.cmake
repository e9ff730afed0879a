# The HOME every test runs with (cmake -D HOME=<folder> -D MODE=prepare|check -P test-home.cmake).
# A test keeps to its own temporary folders, so the folder is empty after the suite: "prepare"
# makes it so before the first test, "check" fails after the last one naming what a test left.
if(NOT HOME)
  message(FATAL_ERROR "no HOME given")
endif()
if(MODE STREQUAL "prepare")
  file(REMOVE_RECURSE "${HOME}")
  file(MAKE_DIRECTORY "${HOME}")
elseif(MODE STREQUAL "check")
  file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE "${HOME}" "${HOME}/*")
  if(left)
    list(SORT left)
    list(JOIN left "\n  " names)
    message(FATAL_ERROR "tests wrote outside their temporary folders, into the test HOME ${HOME}:\n  ${names}")
  endif()
else()
  message(FATAL_ERROR "MODE is prepare or check, not '${MODE}'")
endif()
