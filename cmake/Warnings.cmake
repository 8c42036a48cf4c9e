# Warnings for the project's own code. They are errors only with TESPVIEW_WERROR, which the
# project's scripts and CI set: a packager's compiler or flags may warn where ours do not,
# and a plain configure must still build.
option(TESPVIEW_WERROR "Treat compiler warnings as errors" OFF)
add_compile_options(-Wall -Wextra)
if(TESPVIEW_WERROR)
    add_compile_options(-Werror)
endif()
