# The TIFF format module itself: pimtif32.dll (exports by name and ordinal from
# pimtif32.def) or libpimtif32.so (exports marked in the sources).
file(GLOB PIM_MODULE_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/frame/*.cpp
  ${CMAKE_SOURCE_DIR}/tiffread/*.cpp
  ${CMAKE_SOURCE_DIR}/tiffwrite/*.cpp
  ${CMAKE_SOURCE_DIR}/codecs/*.cpp
  ${CMAKE_SOURCE_DIR}/options/*.cpp)

if(WIN32)
  add_library(pimtif32 SHARED ${PIM_MODULE_SOURCES} ${CMAKE_SOURCE_DIR}/pimtif32.def)
  # The .def names are undecorated; the stdcall symbols carry @N. Link them without noise; names the .def spells decorated keep their decoration.
  target_link_options(pimtif32 PRIVATE -Wl,--enable-stdcall-fixup)
else()
  add_library(pimtif32 SHARED ${PIM_MODULE_SOURCES})
  target_link_libraries(pimtif32 PRIVATE pimwin32 ${CMAKE_DL_LIBS})
endif()
target_compile_definitions(pimtif32 PRIVATE PIM_BUILDING_MODULE)
target_include_directories(pimtif32 PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform)
pim_library_flags(pimtif32)

# The module's internals as a static library, so that the unit suites can reach
# internal functions (PlaceRowBlock, the row conversions ...) without exporting them.
add_library(pimtif32_core STATIC ${PIM_MODULE_SOURCES})
target_compile_definitions(pimtif32_core PUBLIC PIM_STATIC_CORE)
target_include_directories(pimtif32_core PUBLIC ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/platform)
target_compile_options(pimtif32_core PRIVATE ${PIM_WARNINGS} -fno-exceptions -fno-rtti)
if(NOT WIN32)
  target_link_libraries(pimtif32_core PUBLIC pimwin32 ${CMAKE_DL_LIBS})
endif()
