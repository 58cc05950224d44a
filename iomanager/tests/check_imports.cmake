# Checks which names of a provider library a library takes.
# -DNM=<nm> -DLIBRARY=<file> -DPROVIDER_EXPORTS=<provider's export list>
# -DALLOWED=<names the library may take from the provider>
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/MoltraneExports.cmake)
moltrane_dynamic_symbols(${NM} ${LIBRARY} --undefined-only imported)
moltrane_read_export_list(${PROVIDER_EXPORTS} provided)

set(taken)
foreach(name IN LISTS provided)
    if(name IN_LIST imported)
        list(APPEND taken ${name})
    endif()
endforeach()
list(SORT taken)
set(allowed ${ALLOWED})
list(SORT allowed)
if(NOT taken STREQUAL allowed)
    message(FATAL_ERROR "${LIBRARY} takes ${taken} from its provider; allowed: ${allowed}")
endif()
message(STATUS "takes ${taken}")
