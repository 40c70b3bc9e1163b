# qorm_library(NAME DEPS ... [EXCLUDE file ...])
# Makes the library qorm_NAME from every .cpp under src/NAME (a folder with no
# source yet becomes an interface library), with includes rooted at src/.
# The global property QORM_LAYERS lists the libraries made.
function(qorm_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  foreach(skip IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/src/${name}/${skip})
  endforeach()
  set(deps)
  foreach(dep IN LISTS ARG_DEPS)
    if(TARGET qorm_${dep})
      list(APPEND deps qorm_${dep})
    else()
      list(APPEND deps ${dep})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QORM_LAYERS qorm_${name})
  if(sources)
    add_library(qorm_${name} STATIC ${sources})
    target_include_directories(qorm_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(qorm_${name} PUBLIC ${deps})
  else()
    add_library(qorm_${name} INTERFACE)
    target_include_directories(qorm_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(qorm_${name} INTERFACE ${deps})
  endif()
endfunction()

# qorm_tests(NAME [RUNS_BINARY] DEPS ...): one GoogleTest program per library,
# from every *_test.cpp under tests/NAME, run by CTest. Only programs that
# start the built executable (RUNS_BINARY) wait for it to link.
function(qorm_tests name)
  cmake_parse_arguments(ARG "RUNS_BINARY" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name}_tests ${sources})
  # Most of a test file's compile time is the same headers and fixture
  # templates, so the files are compiled a batch at a time.
  set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ${QORM_TEST_UNITY} UNITY_BUILD_BATCH_SIZE ${QORM_TEST_UNITY_BATCH})
  if(QORM_TEST_UNITY)
    # A batch includes the test files, so GCC takes their anonymous-namespace
    # types for a header's and warns when a template's frame holds one.
    target_compile_options(${name}_tests PRIVATE -Wno-subobject-linkage)
  endif()
  if(TARGET qorm_${name})
    target_link_libraries(${name}_tests PRIVATE qorm_${name})
  endif()
  target_link_libraries(${name}_tests PRIVATE qorm_test_support ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name}_tests PRIVATE QORM_BINARY_DIR="${CMAKE_BINARY_DIR}" QORM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name}_tests)
  if(ARG_RUNS_BINARY)
    add_dependencies(${name}_tests qorm_bin)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QORM_BINARY=$<TARGET_FILE:qorm_bin>")
  endif()
endfunction()
