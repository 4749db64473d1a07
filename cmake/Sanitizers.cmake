# VANTREL_SANITIZE: "address" (AddressSanitizer + UndefinedBehaviorSanitizer) or "thread".
set(VANTREL_SANITIZE "" CACHE STRING "Sanitizer set: empty, address or thread")

if(VANTREL_SANITIZE STREQUAL "address")
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
elseif(VANTREL_SANITIZE STREQUAL "thread")
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
elseif(NOT VANTREL_SANITIZE STREQUAL "")
    message(FATAL_ERROR "Unknown VANTREL_SANITIZE value: ${VANTREL_SANITIZE}")
endif()

# VANTREL_FUZZ (clang): every library with the fuzzer's coverage and AddressSanitizer +
# UndefinedBehaviorSanitizer; the fuzz targets link libFuzzer.
option(VANTREL_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(VANTREL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "VANTREL_FUZZ needs clang")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
