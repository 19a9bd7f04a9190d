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

# qjlog_install_man(SECTION COMPONENT PAGES...)
function(qjlog_install_man section component)
  set(pages)
  foreach(src IN LISTS ARGN)
    get_filename_component(name ${src} NAME)
    set(out ${CMAKE_CURRENT_BINARY_DIR}/man${section}/${name})
    qjlog_gzip(${src} ${out})
    list(APPEND pages ${out}.gz)
  endforeach()
  add_custom_target(qjlog_man${section} ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
