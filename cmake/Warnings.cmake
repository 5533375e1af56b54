# Warnings: the project's own sources compile with these and with none left over;
# the framework's code is the framework's business, and its warnings would bury ours.
# Included after find_package (JUCE).

# The flags are the framework's recommended ones (juce::juce_recommended_warning_flags),
# read from its target: linked, they would reach the framework's sources too.
get_target_property (TAMBERLIN_WARNING_FLAGS juce_recommended_warning_flags INTERFACE_COMPILE_OPTIONS)

# JUCE 8 recommends these as well; asked for on JUCE 7 too, so that a build on either
# release holds the code to the same flags.
if (CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    foreach (flag -Wfloat-equal -Wmissing-field-initializers -Wno-multichar)
        if (NOT flag IN_LIST TAMBERLIN_WARNING_FLAGS)
            list (APPEND TAMBERLIN_WARNING_FLAGS ${flag})
        endif()
    endforeach()
endif()

# The framework's headers are included as system headers. Every module target was
# made in this directory by find_package; the list is kept for the targets that take
# the module's include paths over without linking the module (tamberlin_link_shared_code).
get_property (frameworkTargets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
list (FILTER frameworkTargets INCLUDE REGEX "^juce_")
set (TAMBERLIN_FRAMEWORK_INCLUDE_DIRS)

foreach (frameworkTarget IN LISTS frameworkTargets)
    get_target_property (frameworkDirs ${frameworkTarget} INTERFACE_INCLUDE_DIRECTORIES)
    if (frameworkDirs)
        set_property (TARGET ${frameworkTarget} APPEND PROPERTY INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${frameworkDirs})
        list (APPEND TAMBERLIN_FRAMEWORK_INCLUDE_DIRS ${frameworkDirs})
    endif()
endforeach()

list (REMOVE_DUPLICATES TAMBERLIN_FRAMEWORK_INCLUDE_DIRS)

# The flags go on the target's own sources only, not on the framework's module
# sources that the target compiles too: those keep the compiler's defaults.
function (tamberlin_warnings target)
    get_target_property (sourceDir ${target} SOURCE_DIR)
    get_target_property (sources ${target} SOURCES)
    set (ownSources)

    foreach (source IN LISTS sources)
        if (source MATCHES "^\\$<")
            continue()
        endif()
        get_filename_component (path "${source}" ABSOLUTE BASE_DIR "${sourceDir}")
        string (FIND "${path}" "${PROJECT_SOURCE_DIR}/" inSourceTree)
        string (FIND "${path}" "${PROJECT_BINARY_DIR}/" inBuildTree)
        if (inSourceTree EQUAL 0 AND NOT inBuildTree EQUAL 0)
            list (APPEND ownSources "${path}")
        endif()
    endforeach()

    set_property (SOURCE ${ownSources} TARGET_DIRECTORY ${target}
                  PROPERTY COMPILE_OPTIONS ${TAMBERLIN_WARNING_FLAGS})
endfunction()
