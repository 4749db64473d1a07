# Warning flags for every target of the project; VANTREL_WERROR turns them into errors (CI).
option(VANTREL_WERROR "Treat warnings as errors" OFF)

add_library(vantrel_warnings INTERFACE)
target_compile_options(vantrel_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast
    -Wnon-virtual-dtor -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion
    -Wformat=2 -Wimplicit-fallthrough -Wcast-align -Wmissing-declarations)
# GCC 12 reports -Wrestrict for std::string concatenation at -O3 where none can overlap (a known
# false positive of that release).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(vantrel_warnings INTERFACE -Wno-restrict)
endif()
if(VANTREL_WERROR)
    target_compile_options(vantrel_warnings INTERFACE -Werror)
endif()
