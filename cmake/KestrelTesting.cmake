# kestrel_add_qtest(NAME <name> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>] [LABELS <labels...>])
# One Qt Test executable registered with CTest, run on the offscreen platform.
function(kestrel_add_qtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE kestrel_options Qt5::Test ${T_LIBS})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/bin)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  # Each test its own flash lock: the machine's one would make parallel tests wait for
  # each other (and for a flash of the real tool).
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/tests/locks)
  # A flashed stand-in device that never restarts is given up on after a second.
  set(env "QT_QPA_PLATFORM=offscreen" "LC_ALL=C.UTF-8" "LANG=C.UTF-8" "QT_LOGGING_RULES=*.debug=false"
    "KESTRELUP_RETURN_WAIT_S=1"
    "KESTRELUP_FLASH_LOCK=${CMAKE_BINARY_DIR}/tests/locks/${T_NAME}.lock"
    # and no system bus: a flash under test holds no sleep lock of the real machine.
    "DBUS_SYSTEM_BUS_ADDRESS=unix:path=${CMAKE_BINARY_DIR}/tests/locks/no-system-bus")
  # Programs in tests/bin start the runner from the build's program folder.
  if(TARGET kestrelup-flash)
    list(APPEND env "KESTRELUP_FLASH_RUNNER=$<TARGET_FILE:kestrelup-flash>")
  endif()
  if(KESTREL_SANITIZE)
    list(APPEND env "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0" "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  list(APPEND env ${T_ENV})
  set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
