# Layering: each library's public include folder is a small folder in the build tree holding
# only a link named after the library's own source folder (layers/http/http -> http/). Linking
# a library thus makes its own headers and those of the libraries it links reachable, and an
# include that points up or sideways fails to compile, while every "#include "http/X.h"" line
# reads as it does in the source tree.
set(TESPVIEW_LAYERS_DIR ${PROJECT_BINARY_DIR}/layers)

# Links ${TESPVIEW_LAYERS_DIR}/NAME/FOLDER to the source folder FOLDER (again when the source
# tree moved).
function(_tespview_layer_link name folder)
    set(link ${TESPVIEW_LAYERS_DIR}/${name}/${folder})
    set(target ${PROJECT_SOURCE_DIR}/${folder})
    if(IS_SYMLINK ${link})
        file(READ_SYMLINK ${link} _current)
        if(_current STREQUAL target)
            return()
        endif()
        file(REMOVE ${link})
    endif()
    file(MAKE_DIRECTORY ${TESPVIEW_LAYERS_DIR}/${name})
    file(CREATE_LINK ${target} ${link} SYMBOLIC)
endfunction()

# tespview_expose_layer(TARGET FOLDER): TARGET's public include folder holds FOLDER alone.
function(tespview_expose_layer target folder)
    _tespview_layer_link(${folder} ${folder})
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${TESPVIEW_LAYERS_DIR}/${folder}>)
endfunction()

# The folders on top (tools, tests, benchmarks, fuzzers) include their own helpers by path
# ("tests/support/X.h", "tools/simulator/X.h"); libraries they reach only by linking them.
function(tespview_expose_top)
    foreach(folder tools tests bench fuzz)
        _tespview_layer_link(top ${folder})
    endforeach()
    include_directories(${TESPVIEW_LAYERS_DIR}/top)
endfunction()
