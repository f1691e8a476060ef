# SPDX-License-Identifier: Apache-2.0
# Read by cpack before it makes a package (configured into the build folder
# as CPACK_PROJECT_CONFIG_FILE): unless SOURCE_DATE_EPOCH is set already,
# every file in the package is dated by the commit it is built from, or by
# this version's changelog entry outside a git checkout, so that two builds
# of one commit give the same package.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(tessaret_date @TESSARET_RELEASE_EPOCH@)
  if(EXISTS "@CMAKE_CURRENT_SOURCE_DIR@/.git")
    execute_process(COMMAND git -C "@CMAKE_CURRENT_SOURCE_DIR@" log -1 --format=%ct
      OUTPUT_VARIABLE commit_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(commit_date MATCHES "^[0-9]+$")
      set(tessaret_date ${commit_date})
    endif()
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${tessaret_date})
endif()
