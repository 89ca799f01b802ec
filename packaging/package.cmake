# What `cmake --install` puts where, and the Debian package that `cpack -G DEB` (or
# `cpack --preset release`) makes of it: the programs, their manual pages (gzipped), the bash
# completion of both, and README.md and the licence under the documentation directory.
include(GNUInstallDirs)

# quillery-db-serve lies beside quillery-db, which runs it for `quillery-db serve`.
install(TARGETS mendex quillery-db quillery-db-serve RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Files installed gzipped, as Debian wants manual pages and changelogs: without a name or a
# time stamp in the header, so that the same source gives the same bytes.
find_program(MENDEX_GZIP gzip REQUIRED)
function(mendex_gzipped source output)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${output}.tmp
    COMMAND ${MENDEX_GZIP} -9nf ${output}.tmp
    COMMAND ${CMAKE_COMMAND} -E rename ${output}.tmp.gz ${output}
    DEPENDS ${source} VERBATIM)
endfunction()

set(mendex_man_pages)
foreach(page mendex.1 quillery-db.1 quillery-db-serve.1)
  mendex_gzipped(${PROJECT_SOURCE_DIR}/man/${page} ${PROJECT_BINARY_DIR}/man/${page}.gz)
  list(APPEND mendex_man_pages ${PROJECT_BINARY_DIR}/man/${page}.gz)
endforeach()
add_custom_target(mendex_man_pages ALL DEPENDS ${mendex_man_pages})
install(FILES ${mendex_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# One completion file serves both commands; bash-completion loads it by the command's name.
foreach(command mendex quillery-db)
  install(FILES completion/mendex.bash RENAME ${command}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endforeach()

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES LICENSE RENAME copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mendex)
set(CPACK_PACKAGE_VENDOR "The Mendex authors")
set(CPACK_PACKAGE_CONTACT "The Mendex authors <maintainers@mendex.example>"
    CACHE STRING "The Debian package's maintainer: name <address>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "replays thesaurus customisations into a Quillery database")
set(CPACK_PACKAGE_DESCRIPTION  # lines of at most 79 characters, as Debian wants them
    "mendex replays the thesaurus customisations logged in QUILLERY.MOD into a new
or reinstalled Quillery thesaurus database (QUILLERY.DAT, QUILLERY.NDX,
QUILLERY.SRT), after asking, as one all-or-nothing commit with a rollback
journal; a dry run reports what each log line would do.

quillery-db dumps, looks up, edits, checks, builds and compacts such a
database, and converts it to and from the MyThes thesaurus of the office
suites; quillery-db serve shows it as a web page on this machine, to browse,
picture and customise it.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # mendex_VERSION-RELEASE_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The C library for mendex and quillery-db (libstdc++ is linked in, with GCC); for
# quillery-db-serve also the HTTP library and the shared C++ runtime it is built against.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Debian's changelog of the package, and lintian's overrides, in the package only.
string(TIMESTAMP mendex_package_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(packaging/changelog.Debian.in ${PROJECT_BINARY_DIR}/changelog.Debian @ONLY)
mendex_gzipped(${PROJECT_BINARY_DIR}/changelog.Debian ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
add_custom_target(mendex_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
install(FILES ${PROJECT_BINARY_DIR}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES packaging/lintian-overrides RENAME mendex
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT debian EXCLUDE_FROM_ALL)
set(CPACK_INSTALL_CMAKE_PROJECTS
    "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/" "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")

include(CPack)
