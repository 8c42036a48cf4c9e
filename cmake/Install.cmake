# What a consumer gets from cmake --install: the public headers under include/tespview/, the
# control module (tespview::module), the decoder (tespview::jpeg), the simulator as a test
# double (tespview::simulator and the program tespview-simulator), the command-line container,
# a CMake package and pkg-config files. The layers' static libraries and their headers stay
# in the build tree.
include(CMakePackageConfigHelpers)

# The same names in the build tree, for code that builds either way.
add_library(tespview::headers ALIAS tespview_headers)
set_target_properties(tespview_headers PROPERTIES EXPORT_NAME headers)
if(TARGET tespview_jpeg)
    add_library(tespview::jpeg ALIAS tespview_jpeg)
    set_target_properties(tespview_jpeg PROPERTIES EXPORT_NAME jpeg)
endif()
if(TARGET tespview_module)
    add_library(tespview::module ALIAS tespview_module)
endif()
if(TARGET tespview_simulator_shared)
    add_library(tespview::simulator ALIAS tespview_simulator_shared)
endif()

set(_installed "")
foreach(lib tespview_headers tespview_jpeg tespview_module tespview_simulator_shared)
    if(TARGET ${lib})
        list(APPEND _installed ${lib})
    endif()
endforeach()
install(TARGETS ${_installed} EXPORT tespviewTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
foreach(tool tespview tespview-simulator)
    if(TARGET ${tool})
        install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    endif()
endforeach()
# The tool's bash completion and its manual page (made by tools/tespview when help2man is
# there), in a component of their own.
if(TARGET tespview)
    install(FILES tools/tespview/completion/tespview.bash RENAME tespview
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        COMPONENT tespview_tool_extras)
    get_target_property(_tespview_manual tespview TESPVIEW_MANUAL_PAGE)
    if(_tespview_manual)
        install(FILES ${_tespview_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            COMPONENT tespview_tool_extras)
    endif()
endif()

# Only the public headers: internal headers are no interface.
install(DIRECTORY include/tespview DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
    FILES_MATCHING PATTERN "*.h")

install(EXPORT tespviewTargets NAMESPACE tespview::
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tespview)
configure_package_config_file(cmake/tespviewConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/tespviewConfig.cmake
    INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tespview)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/tespviewConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tespviewConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/tespviewConfigVersion.cmake
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/tespview)

# pkg-config: tespview (the module and the headers), tespview-jpeg, tespview-simulator. With
# folders below the prefix the files find it from their own place, so the installed tree can
# move; folders given as absolute paths are written as they are.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
    set(PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
    set(PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
    set(PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
    file(RELATIVE_PATH _up /PREFIX/${CMAKE_INSTALL_LIBDIR}/pkgconfig /PREFIX)
    string(REGEX REPLACE "/$" "" _up "${_up}")
    set(PC_PREFIX "\${pcfiledir}/${_up}")
    set(PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
    set(PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
foreach(pc IN ITEMS "tespview|Viewer control module for network cameras (C interface and C++ face)|tespviewctl"
                    "tespview-jpeg|The project's JPEG decoder|tespview_jpeg"
                    "tespview-simulator|Camera-server simulator, a test double for consumers|tespview-simulator")
    string(REPLACE "|" ";" _fields "${pc}")
    list(GET _fields 0 PC_NAME)
    list(GET _fields 1 PC_DESCRIPTION)
    list(GET _fields 2 PC_LIB)
    configure_file(cmake/tespview.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${PC_NAME}.pc @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${PC_NAME}.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
