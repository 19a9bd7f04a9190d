# Run by cpack after it has made the packages: adds the fields that CPack
# cannot write, then builds each package again.
#  - Multi-Arch, from CPACK_QJLOG_MULTI_ARCH (name=value ...);
#  - the C library: libc6 (>= the newest GLIBC_ symbol version that the
#    package's programs and libraries bind to), read from the packaged
#    files themselves, so that it is right for every architecture.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${deb}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(STRINGS ${tree}/DEBIAN/control package REGEX "^Package: ")
  string(REPLACE "Package: " "" package "${package}")

  set(newest "")
  file(GLOB_RECURSE files LIST_DIRECTORIES false ${tree}/usr/*)
  foreach(f IN LISTS files)
    if(IS_SYMLINK ${f})
      continue()
    endif()
    file(READ ${f} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46") # ELF
      execute_process(COMMAND ${CPACK_QJLOG_READELF} -VW ${f} OUTPUT_VARIABLE versions COMMAND_ERROR_IS_FATAL ANY)
      string(REGEX MATCHALL "Name: GLIBC_[0-9.]+" versions "${versions}")
      foreach(v IN LISTS versions)
        string(REPLACE "Name: GLIBC_" "" v "${v}")
        if(newest STREQUAL "" OR v VERSION_GREATER newest)
          set(newest ${v})
        endif()
      endforeach()
    endif()
  endforeach()

  file(READ ${tree}/DEBIAN/control control)
  if(newest)
    if(control MATCHES "\nDepends: ")
      string(REGEX REPLACE "\nDepends: ([^\n]*)" "\nDepends: libc6 (>= ${newest}), \\1" control "${control}")
    else()
      string(REGEX REPLACE "\nDescription: " "\nDepends: libc6 (>= ${newest})\nDescription: " control "${control}")
    endif()
  endif()
  foreach(pair IN LISTS CPACK_QJLOG_MULTI_ARCH)
    if(pair MATCHES "^${package}=(.+)$")
      string(REGEX REPLACE "\nDescription: " "\nMulti-Arch: ${CMAKE_MATCH_1}\nDescription: " control "${control}")
    endif()
  endforeach()
  file(WRITE ${tree}/DEBIAN/control "${control}")

  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
