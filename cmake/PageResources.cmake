# Stages the editor page into the build tree and compiles it into the module as
# one named resource per file. The page is the committed files under ui/, the
# framework's page library and the typeface from node_modules, and the art made
# by tools/art. Staging runs at configure time: configure_file re-runs CMake when
# a committed page file changes, and the art script is a configure dependency.

set (TAMBERLIN_PAGE_DIR "${CMAKE_BINARY_DIR}/page")
set (pageSource "${CMAKE_SOURCE_DIR}/ui")
set (nodeModules "${CMAKE_SOURCE_DIR}/node_modules")

# The page's stand-in for the native side names the project's version, written into
# it here so that the version is written once (in project()).
set (versionedPageFiles "quill/quill-dev.js")

function (tamberlin_stage_file source destination)
    if (NOT EXISTS "${source}")
        message (FATAL_ERROR "Missing ${source}: run scripts/setup.sh first")
    endif()
    if (destination IN_LIST versionedPageFiles)
        configure_file ("${source}" "${TAMBERLIN_PAGE_DIR}/${destination}" @ONLY)
    else()
        configure_file ("${source}" "${TAMBERLIN_PAGE_DIR}/${destination}" COPYONLY)
    endif()
endfunction()

file (GLOB_RECURSE committedPageFiles CONFIGURE_DEPENDS RELATIVE "${pageSource}" "${pageSource}/*")
list (FILTER committedPageFiles EXCLUDE REGEX "^juce/|^fonts/.*\\.woff2$")
foreach (file IN LISTS committedPageFiles)
    tamberlin_stage_file ("${pageSource}/${file}" "${file}")
endforeach()

if (EXISTS "${CMAKE_SOURCE_DIR}/package.json")
    set (pageLibrary "${nodeModules}/juce-framework-frontend-mirror")
    tamberlin_stage_file ("${pageLibrary}/index.js" "juce/index.js")
    tamberlin_stage_file ("${pageLibrary}/check_native_interop.js" "juce/check_native_interop.js")

    set (typeface "${nodeModules}/@fontsource/josefin-sans")
    foreach (weight 400 600 700)
        tamberlin_stage_file ("${typeface}/files/josefin-sans-latin-${weight}-normal.woff2"
                              "fonts/josefin-sans-${weight}.woff2")
    endforeach()
    configure_file ("${typeface}/LICENSE" "${CMAKE_BINARY_DIR}/licences/JosefinSans-OFL.txt" COPYONLY)
endif()

set (artScript "${CMAKE_SOURCE_DIR}/tools/art/make_art.py")
if (EXISTS "${artScript}")
    file (GLOB artSources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tools/art/*.py")
    set_property (DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${artSources})
    execute_process (COMMAND /usr/bin/python3 "${artScript}" "${TAMBERLIN_PAGE_DIR}/assets"
                     RESULT_VARIABLE artResult)
    if (NOT artResult EQUAL 0)
        message (FATAL_ERROR "tools/art/make_art.py failed")
    endif()
endif()

# Table order: the shared runtime, the art, the typeface, the page root, the page library.
set (pageResources)
foreach (group "quill/*" "assets/*" "fonts/*" "*" "juce/*")
    file (GLOB groupFiles LIST_DIRECTORIES false "${TAMBERLIN_PAGE_DIR}/${group}")
    list (SORT groupFiles)
    list (APPEND pageResources ${groupFiles})
endforeach()

juce_add_binary_data (tamberlin_resources NAMESPACE BinaryData SOURCES ${pageResources})
set_target_properties (tamberlin_resources PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The generator only depends on its list of inputs; make it follow their content too.
list (LENGTH pageResources resourceCount)
set (firstOutput "${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_tamberlin_resources/JuceLibraryCode/BinaryData1.cpp")
add_custom_command (OUTPUT "${firstOutput}" APPEND DEPENDS ${pageResources})
