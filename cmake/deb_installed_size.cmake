# Run by CPack after it wrote the package (CPACK_POST_BUILD_SCRIPTS): puts the
# size the package really takes into its Installed-Size field. CPack's DEB
# writer follows symbolic links when it adds up the sizes, so /usr/bin/orbisk
# counted as a second copy of the program. The figure is counted the way
# dpkg-gencontrol counts it: each file and each link its size in KiB rounded up,
# each directory 1 KiB. The control member is packed again with the same
# owners, modes and time as CPack's, and the package's three members keep their
# order.
find_program(AR ar REQUIRED)
find_program(TAR tar REQUIRED)
find_program(GZIP gzip REQUIRED)

set(mtime 0)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(mtime $ENV{SOURCE_DATE_EPOCH})
endif()

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  get_filename_component(work "${deb}.members" ABSOLUTE)
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}/control")
  execute_process(COMMAND ${AR} x "${deb}" WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB data RELATIVE "${work}" "${work}/data.tar.*")
  execute_process(COMMAND ${TAR} -tvf "${data}" --numeric-owner WORKING_DIRECTORY "${work}"
                  OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)

  set(kib 0)
  string(REPLACE "\n" ";" entries "${listing}")
  foreach(entry IN LISTS entries)
    # "mode owner/group size date time ./path[ -> target]"
    if(entry MATCHES "^([dl-])[^ ]* +[^ ]+ +([0-9]+) +[^ ]+ +[^ ]+ +(.*)$")
      if(CMAKE_MATCH_1 STREQUAL "d")
        math(EXPR kib "${kib} + 1")
      elseif(CMAKE_MATCH_1 STREQUAL "l")
        string(REGEX REPLACE "^.* -> " "" target "${CMAKE_MATCH_3}")
        string(LENGTH "${target}" length)
        math(EXPR kib "${kib} + (${length} + 1023) / 1024")
      else()
        math(EXPR kib "${kib} + (${CMAKE_MATCH_2} + 1023) / 1024")
      endif()
    endif()
  endforeach()

  execute_process(COMMAND ${TAR} -xzf ../control.tar.gz WORKING_DIRECTORY "${work}/control" COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${work}/control/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
  file(WRITE "${work}/control/control" "${control}")
  file(GLOB members RELATIVE "${work}/control" "${work}/control/*")
  list(TRANSFORM members PREPEND "./")
  execute_process(
    COMMAND ${TAR} -cf - --format=gnu --sort=name --owner=0 --group=0 --numeric-owner "--mtime=@${mtime}" ${members}
    COMMAND ${GZIP} -9n
    WORKING_DIRECTORY "${work}/control" OUTPUT_FILE "${work}/control.tar.gz" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${deb}")
  execute_process(COMMAND ${AR} rcD "${deb}" debian-binary control.tar.gz ${data}
                  WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${work}")
  message(STATUS "Installed-Size of ${deb}: ${kib} KiB")
endforeach()
