# Shared build settings for every target of the project.

if(WIN32)
  # One self-contained DLL or EXE each: the C and C++ runtimes and winpthread are
  # linked statically, so a host needs nothing beside our binaries.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)
else()
  set(CMAKE_BUILD_RPATH "$ORIGIN")
  set(CMAKE_INSTALL_RPATH "$ORIGIN")
endif()

if(PIM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(PIM_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

set(PIM_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# pim_library_flags(target): the flags of our own shipped code: no exceptions crossing
# the boundary, hidden symbols by default (exports are explicit).
function(pim_library_flags target)
  target_compile_options(${target} PRIVATE ${PIM_WARNINGS}
    $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(WIN32)
    # The family's names: pimtif32.dll, ruri3432.dll, vuziro32.dll (no lib prefix).
    set_target_properties(${target} PROPERTIES PREFIX "")
  endif()
endfunction()

# GoogleTest from Debian's source package, built with our own compiler (both targets).
if(PIM_BUILD_TESTS AND NOT TARGET gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# pim_add_gtest(name SOURCES ... [LIBS ...]): one GoogleTest executable, one CTest entry.
# In the win32 build CTest runs it under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
function(pim_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${PIM_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} gtest gmock gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${PIM_OUT})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "PIM_SOURCE_DIR=${CMAKE_SOURCE_DIR};WINEDEBUG=-all")
endfunction()
