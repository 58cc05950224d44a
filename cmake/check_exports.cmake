# Compares the defined dynamic symbols of a library with its export list.
# -DNM=<nm> -DLIBRARY=<file> -DEXPORTS=<list, one name a line, # comments>
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/MoltraneExports.cmake)
moltrane_dynamic_symbols(${NM} ${LIBRARY} --defined-only exported)
moltrane_read_export_list(${EXPORTS} expected)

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
