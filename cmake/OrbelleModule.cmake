# orbelle_module(<name> [DEPENDS <targets>...])
# One static library per folder under src/, named orbelle_<name>, built from every
# source file in that folder. Headers are included as "<name>/File.h".
function(orbelle_module name)
  cmake_parse_arguments(M "" "" "DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h
       ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  if(NOT sources)  # a module that has no code yet still keeps the chain of dependencies
    add_library(orbelle_${name} INTERFACE)
    target_link_libraries(orbelle_${name} INTERFACE ${M_DEPENDS})
    return()
  endif()
  add_library(orbelle_${name} STATIC ${sources})
  target_include_directories(orbelle_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(orbelle_${name} PUBLIC ${M_DEPENDS})
endfunction()

# orbelle_test_suite(<name> LIBS <targets>...)
# One GoogleTest executable per folder under tests/, run with a fresh data folder per test.
function(orbelle_test_suite name)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE orbelle_testmain ${T_LIBS})
  gtest_discover_tests(test_${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 300)
endfunction()
