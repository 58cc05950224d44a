# One folder is one module: its *.cpp/*.c files make one target, and the
# files in tests/ (plus tests/support/) make the module's test program.

function(moltrane_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# moltrane_module(NAME [STATIC|SHARED] [QT] [LINKS libs...] [TEST_LINKS libs...])
# QT: a module of windows (moc on its headers, Qt Widgets); its test program
# links Qt Test and the Qt test support and runs on an X server of its own.
function(moltrane_module name)
    cmake_parse_arguments(M "SHARED;QT" "" "LINKS;TEST_LINKS;SOURCES" ${ARGN})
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
    if(M_QT)
        moltrane_qt_target(${name})
        target_link_libraries(${name} PUBLIC Qt6::Widgets)
        set(MOLTRANE_MODULE_QT TRUE)
    endif()
    moltrane_module_tests(${name} ${M_TEST_LINKS})
endfunction()

# Qt is looked for once, by the first module of windows; the modules without
# windows never see it.
macro(moltrane_find_qt)
    if(NOT TARGET Qt6::Widgets)
        find_package(Qt6 REQUIRED COMPONENTS Widgets Test)
    endif()
endmacro()

function(moltrane_qt_target target)
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
endfunction()

# Definitions a test program's sources need: paths of the source tree and of
# the programs the tests start. Each goes only to the sources that name it or
# include a header of the tree that does, since a path on every compile
# command makes every clone's build miss the compiler cache. Applied once the
# directory is read, so that sources added later count too.
function(moltrane_test_definitions target)
    set_property(TARGET ${target} APPEND PROPERTY MOLTRANE_TEST_DEFINITIONS ${ARGN})
    get_property(deferred TARGET ${target} PROPERTY MOLTRANE_TEST_DEFINITIONS_DEFERRED)
    if(NOT deferred)
        set_property(TARGET ${target} PROPERTY MOLTRANE_TEST_DEFINITIONS_DEFERRED TRUE)
        cmake_language(EVAL CODE
            "cmake_language(DEFER CALL moltrane_apply_test_definitions \"${target}\")")
    endif()
endfunction()

function(moltrane_apply_test_definitions target)
    get_target_property(definitions ${target} MOLTRANE_TEST_DEFINITIONS)
    get_target_property(sources ${target} SOURCES)
    get_target_property(sourceDir ${target} SOURCE_DIR)
    foreach(source IN LISTS sources)
        if(NOT IS_ABSOLUTE "${source}")
            set(source "${sourceDir}/${source}")
        endif()
        if(NOT EXISTS "${source}")
            continue()
        endif()
        file(READ "${source}" seen)
        string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${seen}")
        foreach(include IN LISTS includes)
            string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" header "${include}")
            if(EXISTS "${PROJECT_SOURCE_DIR}/${header}")
                file(READ "${PROJECT_SOURCE_DIR}/${header}" headerText)
                string(APPEND seen "${headerText}")
            endif()
        endforeach()
        foreach(definition IN LISTS definitions)
            string(REGEX REPLACE "=.*" "" name "${definition}")
            if(seen MATCHES "(^|[^A-Za-z0-9_])${name}([^A-Za-z0-9_]|$)")
                set_property(SOURCE "${source}" TARGET_DIRECTORY ${target}
                    APPEND PROPERTY COMPILE_DEFINITIONS "${definition}")
            endif()
        endforeach()
    endforeach()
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
    if(MOLTRANE_MODULE_QT)
        # The Qt test support brings the main that makes the application object.
        list(FILTER tests EXCLUDE REGEX "/tests/support/")
        add_executable(${name}_tests ${tests})
        target_link_libraries(${name}_tests PRIVATE ${name} ${ARGN} qt_test_support GTest::gtest GTest::gmock)
        moltrane_qt_target(${name}_tests)
        moltrane_qt_test_environment(${name}_tests ${name})
        moltrane_warnings(${name}_tests)
        moltrane_test_definitions(${name}_tests
            MOLTRANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
            MOLTRANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
        return()
    endif()
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    moltrane_warnings(${name}_tests)
    moltrane_test_definitions(${name}_tests
        MOLTRANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        MOLTRANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # Labelled by module, so that a run can pick modules (`ctest -L`).
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
        PROPERTIES ENVIRONMENT "MOLTRANE_TEST=1" LABELS ${name})
endfunction()

# A Qt test program runs through cmake/run-under-xvfb: an X server of its own,
# a screen of a known size, a fixed font resolution and no scaling. Discovery
# runs there too, since the program makes its application object first.
set(MOLTRANE_RUN_UNDER_XVFB ${CMAKE_CURRENT_LIST_DIR}/run-under-xvfb CACHE INTERNAL "")
function(moltrane_qt_test_environment target label)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR ${MOLTRANE_RUN_UNDER_XVFB})
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "MOLTRANE_TEST=1" LABELS ${label})
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/MoltraneExports.cmake)
