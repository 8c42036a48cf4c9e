# TESPVIEW_SANITIZE selects instrumented builds for the test command.
if(TESPVIEW_SANITIZE)
    set(_flags "")
    foreach(s IN LISTS TESPVIEW_SANITIZE)
        list(APPEND _flags "-fsanitize=${s}")
    endforeach()
    list(APPEND _flags -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_compile_options(${_flags})
    add_link_options(${_flags})
endif()

# Fuzz builds instrument every library for coverage, so the fuzzers see inside them.
if(TESPVIEW_BUILD_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
