# Compares the defined dynamic symbols of a library with a list of names.
# -DNM=<nm> -DLIBRARY=<file> -DEXPORTS=<list, one name a line, # comments>
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
    OUTPUT_VARIABLE nm_output RESULT_VARIABLE nm_result)
if(NOT nm_result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}: ${nm_result}")
endif()

string(REPLACE "\n" ";" nm_lines "${nm_output}")
set(exported)
foreach(line IN LISTS nm_lines)
    # "ADDRESS TYPE NAME", the name possibly with a version ("@@V1").
    if(line MATCHES "^[0-9a-fA-F]* +[A-Za-z] +([^ @]+)")
        list(APPEND exported ${CMAKE_MATCH_1})
    endif()
endforeach()

file(STRINGS ${EXPORTS} list_lines)
set(expected)
foreach(line IN LISTS list_lines)
    string(STRIP "${line}" line)
    if(line AND NOT line MATCHES "^#")
        list(APPEND expected ${line})
    endif()
endforeach()

set(missing ${expected})
list(REMOVE_ITEM missing ${exported})
set(extra ${exported})
list(REMOVE_ITEM extra ${expected})
list(LENGTH expected expected_count)
list(LENGTH exported exported_count)
if(NOT missing AND NOT extra AND NOT exported_count EQUAL expected_count)
    message(FATAL_ERROR "${EXPORTS} names ${expected_count} exports, ${LIBRARY} has "
        "${exported_count}: a name is listed or defined twice")
endif()
if(missing OR extra)
    message(FATAL_ERROR "exports of ${LIBRARY} differ from ${EXPORTS}\n"
        "  missing: ${missing}\n  not listed: ${extra}")
endif()
message(STATUS "${exported_count} exports, as listed (${expected_count})")
