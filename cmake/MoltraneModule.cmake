# One folder is one module: its *.cpp/*.c files make one target, and the
# files in tests/ (plus tests/support/) make the module's test program.

function(moltrane_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# moltrane_module(NAME [STATIC|SHARED] [LINKS libs...] [TEST_LINKS libs...])
function(moltrane_module name)
    cmake_parse_arguments(M "SHARED" "" "LINKS;TEST_LINKS;SOURCES" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    list(APPEND sources ${M_SOURCES})
    if(M_SHARED)
        add_library(${name} SHARED ${sources})
    else()
        add_library(${name} STATIC ${sources})
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_LINKS} Threads::Threads)
    moltrane_warnings(${name})
    moltrane_module_tests(${name} ${M_TEST_LINKS})
endfunction()

# The module's tests: one GoogleTest program per module, run through CTest.
function(moltrane_module_tests name)
    if(NOT MOLTRANE_BUILD_TESTS)
        return()
    endif()
    file(GLOB tests CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
    if(NOT tests)
        return()
    endif()
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    moltrane_warnings(${name}_tests)
    target_compile_definitions(${name}_tests PRIVATE
        MOLTRANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        MOLTRANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "MOLTRANE_TEST=1")
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/MoltraneExports.cmake)
