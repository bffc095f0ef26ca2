# tovrek.exe, our own Windows build of tovrek, lies beside tovrek: with the chip
# vendor's btapi.dll it flashes through wine where there is no native library. It is
# built whenever mingw-w64 is installed. The sub-build also makes the Windows
# stand-ins (btapi.dll, VELD.exe) for the wine tests.
# (Included from the top: no return() here, it would end the including file.)
option(KESTREL_WINDOWS_TOVREK "Cross-build tovrek.exe with mingw-w64 when it is installed" ON)
set(KESTREL_TOVREK_EXE "")
if(NOT WIN32 AND KESTREL_WINDOWS_TOVREK)
  find_program(KESTREL_MINGW_CXX x86_64-w64-mingw32-g++)
  if(NOT KESTREL_MINGW_CXX)
    message(STATUS "tovrek.exe not built: needs x86_64-w64-mingw32-g++ (package g++-mingw-w64-x86-64)")
  endif()
endif()

if(KESTREL_MINGW_CXX AND NOT WIN32 AND KESTREL_WINDOWS_TOVREK)
  # Its own CMake project (another toolchain cannot share this configure), rebuilt
  # with ALL so that edits to tovrek reach it; its "install" puts tovrek.exe beside tovrek.
  set(KESTREL_MINGW_DIR ${CMAKE_BINARY_DIR}/mingw)
  set(KESTREL_MINGW_SIM_DIR ${KESTREL_MINGW_DIR}/sim)
  set(KESTREL_TOVREK_EXE ${KESTREL_DIST_DIR}/tovrek/tovrek.exe)
  include(ExternalProject)
  ExternalProject_Add(tovrek_mingw
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/mingw
    BINARY_DIR ${KESTREL_MINGW_DIR}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DKESTREL_MINGW_STANDINS=${KESTREL_BUILD_TESTS}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy_if_different ${KESTREL_MINGW_DIR}/dist/tovrek/tovrek.exe ${KESTREL_TOVREK_EXE}
    BUILD_BYPRODUCTS ${KESTREL_MINGW_DIR}/dist/tovrek/tovrek.exe ${KESTREL_MINGW_SIM_DIR}/btapi.dll
      ${KESTREL_MINGW_SIM_DIR}/btapi_incomplete.dll ${KESTREL_MINGW_SIM_DIR}/VELD/VELD.exe)
  # tovrek/ exists once the native tovrek is built.
  add_dependencies(tovrek_mingw tovrek)
endif()
