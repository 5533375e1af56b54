# TAMBERLIN_SANITIZE=address,undefined or thread: applies to every target of the build.
set (TAMBERLIN_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined | thread)")

if (TAMBERLIN_SANITIZE)
    add_compile_options (-fsanitize=${TAMBERLIN_SANITIZE} -fno-omit-frame-pointer -g)
    add_link_options (-fsanitize=${TAMBERLIN_SANITIZE})
endif()
