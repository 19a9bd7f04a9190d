# Compressed copies for installing, as Debian installs manual pages and
# changelogs: gzip -n, so that the bytes do not depend on when or for which
# architecture they were built.

# qjlog_gzip(SRC OUT): makes OUT.gz from SRC at build time.
function(qjlog_gzip src out)
  add_custom_command(OUTPUT ${out}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${src} ${out}
    COMMAND gzip -9nf ${out}
    DEPENDS ${src} VERBATIM)
endfunction()

# qjlog_install_man(SECTION COMPONENT PAGES...). A page that is a symbolic
# link to another (an alias, such as nLog_Init.3) is installed as a link to
# the other's compressed copy, so that it opens from any folder, in the
# tree as installed.
function(qjlog_install_man section component)
  set(pages)
  set(links)
  foreach(src IN LISTS ARGN)
    get_filename_component(name ${src} NAME)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/man${section}/${name})
    if(IS_SYMLINK ${src})
      file(READ_SYMLINK ${src} target)
      file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/man${section})
      file(CREATE_LINK ${target}.gz ${out}.gz SYMBOLIC)
      list(APPEND links ${out}.gz)
    else()
      qjlog_gzip(${src} ${out})
      list(APPEND pages ${out}.gz)
    endif()
  endforeach()
  add_custom_target(qjlog_man${section} ALL DEPENDS ${pages})
  install(FILES ${pages} ${links} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
