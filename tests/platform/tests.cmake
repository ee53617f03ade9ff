# The operating-system layers that need a display run on the GUI bench's own Xvfb, one at a time.
set(SM_PLATFORM_GUI_ENV "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

# Another program holding key chords, for the tests of the global hotkeys.
add_executable(hotkey_holder ${CMAKE_CURRENT_LIST_DIR}/../support/hotkey_holder/main.cpp)
target_link_libraries(hotkey_holder PRIVATE PkgConfig::X11)

add_executable(platform_gui_key_grab ${CMAKE_CURRENT_LIST_DIR}/gui/key_grab_gui.cpp)
target_link_libraries(platform_gui_key_grab PRIVATE sm_platform sm_test_support GTest::gtest_main PkgConfig::X11)
add_test(NAME platform_gui_key_grab
  COMMAND ${PROJECT_SOURCE_DIR}/tests/packages/gui/run-in-xvfb $<TARGET_FILE:platform_gui_key_grab>)
set_tests_properties(platform_gui_key_grab PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb
  ENVIRONMENT "${SM_PLATFORM_GUI_ENV};SM_HOTKEY_HOLDER=$<TARGET_FILE:hotkey_holder>")
