# Installs the libraries, their headers, a CMake package and a pkg-config file, so that
# find_package(tespview) and pkg-config --cflags --libs tespview work for containers.
include(CMakePackageConfigHelpers)

set(_installed "")
foreach(lib tespview_headers tespview_jpeg tespview_platform tespview_http tespview_protocol
            tespview_imaging tespview_engine tespview_resources tespview_control)
    if(TARGET ${lib})
        list(APPEND _installed ${lib})
        if(NOT lib STREQUAL "tespview_headers")
            # Headers are found as "platform/X.h" from the source tree, and from
            # include/tespview once installed.
            set_property(TARGET ${lib} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
                "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>"
                "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/tespview>")
        endif()
    endif()
endforeach()

install(TARGETS ${_installed} EXPORT tespviewTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(TARGET tespview_module)
    install(TARGETS tespview_module LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()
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

install(DIRECTORY include/tespview DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
foreach(dir IN LISTS TESPVIEW_LAYERS)
    if(EXISTS ${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt)
        install(DIRECTORY ${dir} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tespview
            FILES_MATCHING PATTERN "*.h")
    endif()
endforeach()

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

# pkg-config: the static libraries, highest layer first, then what they need.
set(_pc_libs "")
foreach(lib tespview_control tespview_resources tespview_engine tespview_imaging
            tespview_protocol tespview_http tespview_platform tespview_jpeg)
    if(TARGET ${lib})
        string(REPLACE "tespview_" "" _short ${lib})
        string(APPEND _pc_libs " -ltespview_${_short}")
    endif()
endforeach()
configure_file(cmake/tespview.pc.in ${CMAKE_CURRENT_BINARY_DIR}/tespview.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/tespview.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
