# Run by cpack after it has made the packages: adds the fields that CPack
# cannot write, then builds each package again.
#  - Multi-Arch, from CPACK_QJLOG_MULTI_ARCH (name=value ...);
#  - the C library: libc6 (>= the newest GLIBC_ symbol version that the
#    package's programs and libraries bind to), read from the packaged
#    files themselves, so that it is right for every architecture.
# The packages are reproducible: every file time is SOURCE_DATE_EPOCH, from
# the environment or else the time of the commit built (else that of the
# last changelog entry, outside git), modes are u+rw,go+r plus the execute
# bits the build gave, owners root (dpkg-deb --root-owner-group), and
# dpkg-deb takes the archive's own times from SOURCE_DATE_EPOCH.
# qjlog_run(COMMAND...): runs it, and stops at its failure.
function(qjlog_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${ARGN}: ${failed}")
  endif()
endfunction()

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(epoch STREQUAL "")
  execute_process(COMMAND git -C ${CPACK_QJLOG_SOURCE_DIR} log -1 --format=%ct
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(epoch STREQUAL "")
  execute_process(COMMAND dpkg-parsechangelog -l ${CPACK_QJLOG_SOURCE_DIR}/cmake/debian/changelog -STimestamp
    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "no time for the packages' files: set SOURCE_DATE_EPOCH")
endif()
set(ENV{SOURCE_DATE_EPOCH} ${epoch})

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

  # CPack strips programs and shared libraries only; an archive loses its
  # debug information and compiler notes, as Debian's own tools strip one.
  file(GLOB_RECURSE archives ${tree}/usr/*.a)
  foreach(a IN LISTS archives)
    qjlog_run(${CPACK_QJLOG_STRIP} --strip-debug --remove-section=.comment
      --enable-deterministic-archives ${a})
  endforeach()
  if(archives)
    set(sums "")
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
    foreach(f IN LISTS files)
      if(NOT IS_SYMLINK ${tree}/${f})
        file(MD5 ${tree}/${f} md5)
        string(APPEND sums "${md5}  ${f}\n")
      endif()
    endforeach()
    file(WRITE ${tree}/DEBIAN/md5sums "${sums}")
  endif()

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

  qjlog_run(chmod -R u+rw,go-w,go+rX ${tree})
  qjlog_run(find ${tree} -exec touch -h -d @${epoch} {} +)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
