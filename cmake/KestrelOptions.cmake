# Compile settings shared by every target of ours.
add_library(kestrel_options INTERFACE)
target_compile_options(kestrel_options INTERFACE -Wall -Wextra -Werror)
target_compile_definitions(kestrel_options INTERFACE
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_DEPRECATED_WARNINGS)

if(KESTREL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KESTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "KESTREL_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Debian's hardening (fortified functions, stack protector, read-only relocations bound
# at start), taken from dpkg-buildflags so the programs carry what a Debian build gives
# them. Only its hardening options: the build type keeps choosing optimisation and
# debug information. Sanitizer and fuzzing builds, and the Windows cross build, go without.
find_program(KESTREL_DPKG_BUILDFLAGS dpkg-buildflags)
if(KESTREL_DPKG_BUILDFLAGS AND NOT WIN32 AND NOT CMAKE_CROSSCOMPILING AND NOT KESTREL_SANITIZE AND NOT KESTREL_FUZZ)
  set(_kestrel_hardening)
  foreach(_kestrel_kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
        ${KESTREL_DPKG_BUILDFLAGS} --get ${_kestrel_kind}
      OUTPUT_VARIABLE _kestrel_flags OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    separate_arguments(_kestrel_flags UNIX_COMMAND "${_kestrel_flags}")
    set(_kestrel_${_kestrel_kind} ${_kestrel_flags})
  endforeach()
  foreach(_kestrel_flag IN LISTS _kestrel_CPPFLAGS _kestrel_CXXFLAGS)
    if(_kestrel_flag MATCHES "^-D_FORTIFY_SOURCE")
      # Fortification needs the optimiser; a debug build would warn, and warnings fail.
      add_compile_options($<$<NOT:$<CONFIG:Debug>>:${_kestrel_flag}>)
    elseif(_kestrel_flag MATCHES "^-f(stack-protector|stack-clash-protection|cf-protection|PIE)|^-Wformat|^-Werror=format-security")
      add_compile_options(${_kestrel_flag})
    endif()
  endforeach()
  foreach(_kestrel_flag IN LISTS _kestrel_LDFLAGS)
    if(_kestrel_flag MATCHES "^-Wl,-z,(relro|now)$|^-pie$")
      add_link_options(${_kestrel_flag})
    endif()
  endforeach()
endif()

# Headers are reached from the source root, as "hid/UsbHidClass.h".
target_include_directories(kestrel_options INTERFACE ${PROJECT_SOURCE_DIR})
