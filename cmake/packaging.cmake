# Installing and packaging: the programs, their manual pages (compressed, as Debian keeps them)
# and the sample database as a documentation example; `cpack -G DEB` in the build directory makes
# the Debian package. The rules are made at the end of the top directory, so that they see every
# program target wherever it is defined.

include(GNUInstallDirs)

# Who answers for the package: its Maintainer field, the changelog's signature and the copyright
# file's contact. scripts/package takes it from DEBFULLNAME and DEBEMAIL where they are set.
set(PACKAGE_MAINTAINER "ZENDARO! address book developers <zendaro-address-book@example.org>"
    CACHE STRING "The Debian package's maintainer, as Name <address>")

function(install_and_package_rules)
    set(package_name zendaro-address-book)
    set(package_docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package_name})

    # zendaro and its page join once the program is built.
    set(installed_programs address)
    set(installed_pages address.1 address.5)
    if(TARGET zendaro)
        list(APPEND installed_programs zendaro)
        list(APPEND installed_pages zendaro.1)
    endif()

    install(TARGETS ${installed_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

    set(compressed_pages)
    foreach(page ${installed_pages})
        string(REGEX REPLACE "^.*\\.([1-9])$" "\\1" section ${page})
        set(copy ${CMAKE_BINARY_DIR}/man/${page})
        # gzip -n leaves out the name and time, so the same page always gives the same bytes.
        add_custom_command(OUTPUT ${copy}.gz
            COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/man/${page} ${copy}
            COMMAND gzip -9nf ${copy}
            DEPENDS ${CMAKE_SOURCE_DIR}/man/${page}
            VERBATIM)
        list(APPEND compressed_pages ${copy}.gz)
        install(FILES ${copy}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
    endforeach()
    add_custom_target(manual_pages ALL DEPENDS ${compressed_pages})

    install(FILES ${CMAKE_SOURCE_DIR}/data/sample.dat DESTINATION ${package_docdir}/examples)

    # The copyright file and the changelog, compressed as Debian keeps it, that every package has.
    set(debian_dir ${CMAKE_BINARY_DIR}/debian)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/copyright.in ${debian_dir}/copyright @ONLY)
    configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${debian_dir}/changelog @ONLY)
    add_custom_command(OUTPUT ${debian_dir}/changelog.gz
        COMMAND gzip -9nkf ${debian_dir}/changelog
        DEPENDS ${debian_dir}/changelog
        VERBATIM)
    add_custom_target(package_documents ALL DEPENDS ${debian_dir}/changelog.gz)
    install(FILES ${debian_dir}/copyright ${debian_dir}/changelog.gz DESTINATION ${package_docdir})

    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGE_NAME ${package_name})
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "address book for the terminal")
    set(CPACK_PACKAGE_DESCRIPTION
        "address, a full-screen manager for an address book of up to 999 addresses,\n"
        "written as for a PC text screen of 80 by 25 and run in any terminal that size.")
    if(TARGET zendaro)
        string(APPEND CPACK_PACKAGE_DESCRIPTION_SUMMARY ", with a hot-key lookup")
        string(APPEND CPACK_PACKAGE_DESCRIPTION "\n"
            "zendaro, a resident lookup: it runs the user's shell and opens a window that\n"
            "searches the address book over any program at Ctrl+Alt+A.")
    endif()
    string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PACKAGE_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION utils)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    # The runtime dependencies come from the shared libraries the programs link.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_STRIP_FILES ON)
    include(CPack)
endfunction()
cmake_language(DEFER CALL install_and_package_rules)
