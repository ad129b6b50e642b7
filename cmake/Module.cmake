# The TIFF format module itself: pimtif32.dll (exports by name and ordinal from
# pimtif32.def) or libpimtif32.so (exports marked in the sources).
file(GLOB PIM_MODULE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/frame/*.cpp
  ${CMAKE_SOURCE_DIR}/tiffread/*.cpp
  ${CMAKE_SOURCE_DIR}/tiffwrite/*.cpp
  ${CMAKE_SOURCE_DIR}/codecs/*.cpp
  ${CMAKE_SOURCE_DIR}/options/*.cpp)

# The module's resources: options/pimtif32.rc, the one source of every text the module
# shows or uses as a name. Windows compiles it (windres); POSIX generates C++ string
# tables from it that the platform layer's LoadStringA reads (tools/rcstrings.py).
set(PIM_MODULE_RC ${CMAKE_SOURCE_DIR}/options/pimtif32.rc)
if(WIN32)
  enable_language(RC)
else()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()

# pim_resource_sources(out_var script.rc): what a target compiles for the resources of
# script.rc: the script itself on Windows; elsewhere the generated tables
# (${CMAKE_BINARY_DIR}/generated/<path of the script>.strings.cpp), which only targets of
# the calling directory can use.
function(pim_resource_sources out rc)
  if(WIN32)
    set(${out} ${rc} PARENT_SCOPE)
    return()
  endif()
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${rc})
  set(gen ${CMAKE_BINARY_DIR}/generated/${rel}.strings.cpp)
  get_filename_component(gen_dir ${gen} DIRECTORY)
  add_custom_command(OUTPUT ${gen}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gen_dir}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/rcstrings.py ${rc} -o ${gen} --source-name ${rel}
    DEPENDS ${rc} ${CMAKE_SOURCE_DIR}/tools/rcstrings.py
    COMMENT "String tables from ${rel}"
    VERBATIM)
  set(${out} ${gen} PARENT_SCOPE)
endfunction()
pim_resource_sources(PIM_MODULE_RESOURCES ${PIM_MODULE_RC})

# Deflate strips are expanded by zlib: Debian's own natively (zlib1g-dev), and for win32 a
# static zlib cross-compiled from Debian's source package by tools/build-zlib-win32.sh,
# linked into the DLL so that it needs no zlib1.dll beside it.
if(WIN32)
  set(PIM_ZLIB_WIN32_ROOT ${CMAKE_SOURCE_DIR}/build/deps/zlib-win32 CACHE PATH
    "Static zlib for i686-w64-mingw32 (made by tools/build-zlib-win32.sh)")
  if(NOT EXISTS ${PIM_ZLIB_WIN32_ROOT}/lib/libz.a OR NOT EXISTS ${PIM_ZLIB_WIN32_ROOT}/include/zlib.h)
    message(FATAL_ERROR "No static zlib for win32 in ${PIM_ZLIB_WIN32_ROOT}: "
      "run tools/build-zlib-win32.sh first (or set PIM_ZLIB_WIN32_ROOT).")
  endif()
  add_library(pim_zlib STATIC IMPORTED GLOBAL)
  set_target_properties(pim_zlib PROPERTIES
    IMPORTED_LOCATION ${PIM_ZLIB_WIN32_ROOT}/lib/libz.a
    INTERFACE_INCLUDE_DIRECTORIES ${PIM_ZLIB_WIN32_ROOT}/include)
else()
  find_package(ZLIB REQUIRED)
  add_library(pim_zlib INTERFACE IMPORTED GLOBAL)
  target_link_libraries(pim_zlib INTERFACE ZLIB::ZLIB)
  # Where Debian's libdeflate is installed, whole Deflate strips go through it first (it
  # is faster than zlib); zlib still gives what a cut or damaged strip holds.
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(PIM_LIBDEFLATE QUIET IMPORTED_TARGET libdeflate)
  endif()
  if(PIM_LIBDEFLATE_FOUND)
    target_link_libraries(pim_zlib INTERFACE PkgConfig::PIM_LIBDEFLATE)
    target_compile_definitions(pim_zlib INTERFACE PIM_HAVE_LIBDEFLATE)
  endif()
endif()

if(WIN32)
  add_library(pimtif32 SHARED ${PIM_MODULE_SOURCES} ${PIM_MODULE_RESOURCES} ${CMAKE_SOURCE_DIR}/pimtif32.def)
  # The .def names are undecorated; the stdcall symbols carry @N. Link them without noise; names the .def spells decorated keep their decoration.
  target_link_options(pimtif32 PRIVATE -Wl,--enable-stdcall-fixup)
else()
  add_library(pimtif32 SHARED ${PIM_MODULE_SOURCES} ${PIM_MODULE_RESOURCES})
  target_link_libraries(pimtif32 PRIVATE pimwin32 ${CMAKE_DL_LIBS})
endif()
target_link_libraries(pimtif32 PRIVATE pim_zlib)
target_compile_definitions(pimtif32 PRIVATE PIM_BUILDING_MODULE)
target_include_directories(pimtif32 PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform)
pim_library_flags(pimtif32)

# The module's internals as a static library, so that the unit suites can reach
# internal functions (PlaceRowBlock, the row conversions ...) without exporting them.
add_library(pimtif32_core STATIC ${PIM_MODULE_SOURCES})
target_compile_definitions(pimtif32_core PUBLIC PIM_STATIC_CORE)
target_include_directories(pimtif32_core PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform)
target_compile_options(pimtif32_core PRIVATE ${PIM_WARNINGS} -fno-exceptions -fno-rtti)
target_link_libraries(pimtif32_core PUBLIC pim_zlib)
if(NOT WIN32)
  target_link_libraries(pimtif32_core PUBLIC pimwin32 ${CMAKE_DL_LIBS})
endif()
# The core's instance is the executable that links it (frame/startup.cpp), so the string
# tables (and dialog templates, generated beside them) go into every such executable: on Windows the compiled script itself (a resource
# in a static library would not be linked); on POSIX the generated tables, kept by the
# linker and exported from the executable, where LoadStringA's dlsym looks for them.
if(WIN32)
  target_sources(pimtif32_core INTERFACE ${PIM_MODULE_RC})
else()
  target_sources(pimtif32_core PRIVATE ${PIM_MODULE_RESOURCES})
  target_link_options(pimtif32_core INTERFACE
    -Wl,--undefined=PimModuleStrings -Wl,--export-dynamic-symbol=PimModuleStrings
    -Wl,--export-dynamic-symbol=PimModuleDialogs)
endif()
