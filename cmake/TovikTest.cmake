# tovik_add_test(<name> [SOURCES ...] [IO_SOURCES ...] [NETNS_SOURCES ...] LIBS ...
#                [LABELS unit|io|x11|e2e] [DEFINITIONS ...] [DEPENDS <target>...])
# GoogleTest executables whose cases become CTest tests, labelled by the file a case is written in:
#   SOURCES        -> <name>, its cases labelled LABELS (default unit: pure and deterministic);
#   IO_SOURCES     -> <name>_io, labelled io: cases with real sockets, processes or namespaces;
#   NETNS_SOURCES  -> <name>_netns, labelled io and netns: cases in network namespaces of their own.
# A case moves to another label by moving to another file; no list of names is kept here. LIBS,
# DEFINITIONS (compile definitions) and DEPENDS (targets built first, e.g. a program a case runs)
# apply to each of them.
function(tovik_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;IO_SOURCES;NETNS_SOURCES;LIBS;LABELS;DEFINITIONS;DEPENDS" ${ARGN})
  if(T_UNPARSED_ARGUMENTS OR NOT (T_SOURCES OR T_IO_SOURCES OR T_NETNS_SOURCES))
    message(FATAL_ERROR "tovik_add_test(${name}): sources are needed; unknown arguments: ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  include(GoogleTest)
  foreach(part "" _io _netns)
    if(part STREQUAL "")
      set(sources ${T_SOURCES})
      set(labels ${T_LABELS})
    elseif(part STREQUAL "_io")
      set(sources ${T_IO_SOURCES})
      set(labels io)
    else()
      set(sources ${T_NETNS_SOURCES})
      set(labels io)  # and netns, below
    endif()
    if(NOT sources)
      continue()
    endif()
    set(target ${name}${part})
    tovik_executable(${target}
      INCLUDES ${PROJECT_SOURCE_DIR}
      LIBS ${T_LIBS} tovik_test_support GTest::gtest GTest::gmock GTest::gtest_main
      SOURCES ${sources})
    if(T_DEFINITIONS)
      target_compile_definitions(${target} PRIVATE ${T_DEFINITIONS})
    endif()
    if(T_DEPENDS)
      add_dependencies(${target} ${T_DEPENDS})
    endif()
    # gtest_discover_tests passes its properties on as a flat list, so a discovered test takes one
    # label there; a file read after the discovered list gives the netns cases both.
    gtest_discover_tests(${target} TEST_LIST ${target}_tests PROPERTIES LABELS ${labels} DISCOVERY_TIMEOUT 60)
    if(part STREQUAL "_netns")
      set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
      file(WRITE "${labels_file}"
        "foreach(t IN LISTS ${target}_tests)\n"
        "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"io;netns\")\n"
        "endforeach()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
    endif()
  endforeach()
endfunction()
