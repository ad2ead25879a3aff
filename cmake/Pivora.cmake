# Helpers that keep each folder's CMakeLists.txt to a line or two.

# A static library from every .cpp under the calling folder (RECURSE: also its subfolders).
function(pivora_add_library name)
    cmake_parse_arguments(ARG "RECURSE" "" "" ${ARGN})
    if(ARG_RECURSE)
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    else()
        file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    endif()
    file(GLOB qrc CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    add_library(${name} STATIC ${sources} ${qrc} ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# One GoogleTest executable from every *_test.cpp in the calling folder, registered with ctest.
#   pivora_add_tests(name [QT] LIBS lib... [ENVIRONMENT VAR=value...] [TIMEOUT seconds])
# QT gives the tests a QApplication on the offscreen platform and a running event loop helper.
function(pivora_add_tests name)
    cmake_parse_arguments(ARG "QT" "TIMEOUT" "LIBS;ENVIRONMENT;SOURCES" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
    add_executable(${name} ${tests} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock)
    if(ARG_QT)
        target_link_libraries(${name} PRIVATE pivora_test_support)
    else()
        target_link_libraries(${name} PRIVATE GTest::gtest_main)
    endif()
    target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${name} PRIVATE
        PIVORA_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/data"
        PIVORA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set(env
        QT_QPA_PLATFORM=offscreen
        "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:detect_odr_violation=0"
        "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
        ${ARG_ENVIRONMENT})
    # NO_PRETTY_VALUES: a parameter printed as raw bytes would put pointers into test names.
    gtest_discover_tests(${name}
        NO_PRETTY_VALUES
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${ARG_TIMEOUT}
        TEST_PREFIX "${name}.")
    # The environment is set by a script that runs after discovery: passed through PROPERTIES, a
    # list value is split into one bogus property per variable, so only the first would apply.
    set(env_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
    file(WRITE "${env_script}"
        "foreach(test IN LISTS ${name}_TESTS)\n"
        "  set_tests_properties(\"\${test}\" PROPERTIES ENVIRONMENT [==[${env}]==])\n"
        "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${env_script}")
endfunction()
