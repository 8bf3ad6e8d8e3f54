# The build rules of our own targets, written once.
#
# tovik_library(<name> SOURCES <file>... [PUBLIC <target>...] [PRIVATE <target>...] [AUTOMOC]
#               [INCLUDES <folder>...] [PRIVATE_INCLUDES <folder>...])
# One static library: its sources, what it links (PUBLIC: what its headers need too; PRIVATE: only its
# own files), Qt's moc for the Qt libraries (AUTOMOC), our warnings, and src/ as its include folder, so
# that every include names its folder ("net/TovikNet.h"). INCLUDES adds folders that its users see as
# well (the relay's own folder); PRIVATE_INCLUDES folders that only its files see (generated headers).
function(tovik_library name)
  cmake_parse_arguments(L "AUTOMOC" "" "SOURCES;PUBLIC;PRIVATE;INCLUDES;PRIVATE_INCLUDES" ${ARGN})
  if(L_UNPARSED_ARGUMENTS OR NOT L_SOURCES)
    message(FATAL_ERROR "tovik_library(${name}): SOURCES are needed; unknown arguments: ${L_UNPARSED_ARGUMENTS}")
  endif()
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${L_INCLUDES} ${PROJECT_SOURCE_DIR}/src)
  if(L_PRIVATE_INCLUDES)
    target_include_directories(${name} PRIVATE ${L_PRIVATE_INCLUDES})
  endif()
  target_link_libraries(${name} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  if(L_AUTOMOC)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  tovik_warnings(${name})
endfunction()

# tovik_executable(<name> SOURCES <file>... [LIBS <target>...] [INCLUDES <folder>...])
# One program of ours (the program, a tool, a benchmark or a test): its sources, what it links, our
# warnings, and src/ as its include folder; INCLUDES adds folders (the project's root for the tests'
# shared helpers, "tests/support/...").
function(tovik_executable name)
  cmake_parse_arguments(E "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  if(E_UNPARSED_ARGUMENTS OR NOT E_SOURCES)
    message(FATAL_ERROR "tovik_executable(${name}): SOURCES are needed; unknown arguments: ${E_UNPARSED_ARGUMENTS}")
  endif()
  add_executable(${name} ${E_SOURCES})
  target_include_directories(${name} PRIVATE ${E_INCLUDES} ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${E_LIBS})
  tovik_warnings(${name})
endfunction()
