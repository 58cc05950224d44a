# Shared libraries with plain C exports: the names a library exports are
# kept in one list (one name a line, "#" comments). The link step makes the
# library's version script from it, and a test compares the built library
# with it. The reading functions also serve the check scripts (script mode).

# The names of an export list.
function(moltrane_read_export_list file out_var)
    file(STRINGS ${file} lines)
    set(names)
    foreach(line IN LISTS lines)
        string(STRIP "${line}" line)
        if(line AND NOT line MATCHES "^#")
            list(APPEND names ${line})
        endif()
    endforeach()
    set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# The dynamic symbols of a library that nm lists with `option`
# (--defined-only or --undefined-only), without their versions.
function(moltrane_dynamic_symbols nm library option out_var)
    execute_process(COMMAND ${nm} -D ${option} ${library}
        OUTPUT_VARIABLE nm_output RESULT_VARIABLE nm_result)
    if(NOT nm_result EQUAL 0)
        message(FATAL_ERROR "nm failed on ${library}: ${nm_result}")
    endif()
    string(REPLACE "\n" ";" nm_lines "${nm_output}")
    set(names)
    foreach(line IN LISTS nm_lines)
        # "[ADDRESS] TYPE NAME", the name possibly with a version ("@@V1").
        if(line MATCHES "^[0-9a-fA-F]* +[A-Za-z] +([^ @]+)")
            list(APPEND names ${CMAKE_MATCH_1})
        endif()
    endforeach()
    set(${out_var} ${names} PARENT_SCOPE)
endfunction()

# moltrane_export_list(TARGET LIST): the shared library TARGET exports
# exactly the names of LIST, everything else (the static libraries linked
# into it included) stays local; the test TARGET.Exports checks the result.
function(moltrane_export_list target list_file)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
    moltrane_read_export_list(${list_file} names)
    set(script "{\n  global:\n")
    foreach(name IN LISTS names)
        string(APPEND script "    ${name};\n")
    endforeach()
    string(APPEND script "  local:\n    *;\n};\n")
    set(script_file ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    file(CONFIGURE OUTPUT ${script_file} CONTENT "${script}")
    target_link_options(${target} PRIVATE "LINKER:--version-script=${script_file}")
    # Every name resolved inside the library, except where clang
    # instruments it: clang links the sanitizer and profile runtimes into
    # programs only, and the library takes them from there.
    string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
    set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
    if(NOT (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND
            flags MATCHES "-fsanitize|--coverage|-fprofile-arcs|-fprofile-instr-generate"))
        target_link_options(${target} PRIVATE "LINKER:--no-undefined")
    endif()
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${script_file})
    if(MOLTRANE_BUILD_TESTS)
        add_test(NAME ${target}.Exports
            COMMAND ${CMAKE_COMMAND}
                -DNM=${CMAKE_NM}
                -DLIBRARY=$<TARGET_FILE:${target}>
                -DEXPORTS=${list_file}
                -P ${PROJECT_SOURCE_DIR}/cmake/check_exports.cmake)
    endif()
endfunction()

# moltrane_c_client(TARGET SOURCE): a C program that sees only the library's
# public header links against the shared library TARGET and runs as the
# test TARGET.CClient.
function(moltrane_c_client target source)
    add_executable(${target}_c_client ${source})
    target_link_libraries(${target}_c_client PRIVATE ${target})
    moltrane_warnings(${target}_c_client)
    add_test(NAME ${target}.CClient COMMAND ${target}_c_client)
endfunction()
