# The support packages' unit tests link their package; the GUI bench is registered below.
target_link_libraries(packages_quenby_quenby_test PRIVATE quenby PkgConfig::ZLIB)
target_link_libraries(packages_tollomer_key_combo_test PRIVATE tollomer)
target_link_libraries(packages_osmund_text_test PRIVATE osmund)
target_link_libraries(packages_brindle_brindle_test PRIVATE brindle)
target_link_libraries(packages_brindle_shortcut_editor_test PRIVATE brindle)

# The GUI bench: programs that need a display run on their own Xvfb with a D-Bus session
# (gui/run-in-xvfb), one at a time (xvfb-run -a can pick the same display when two start together).
set(SM_GUI_BENCH ${CMAKE_CURRENT_LIST_DIR}/gui)
set(SM_GUI_ENV "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

add_executable(packages_gui_brindle_gui ${SM_GUI_BENCH}/brindle_gui.cpp)
target_link_libraries(packages_gui_brindle_gui PRIVATE brindle sm_test_support GTest::gtest_main PkgConfig::X11)
add_test(NAME packages_gui_brindle COMMAND ${SM_GUI_BENCH}/run-in-xvfb $<TARGET_FILE:packages_gui_brindle_gui>)
set_tests_properties(packages_gui_brindle PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb
  ENVIRONMENT "${SM_GUI_ENV};NO_AT_BRIDGE=1")

# The test program that pyatspi scripts drive (see gui/README.md).
add_executable(guitest_app ${SM_GUI_BENCH}/guitest_app.cpp)
# It also runs the program's dialog runner, so it links the GUI library.
target_link_libraries(guitest_app PRIVATE brindle osmund sm_app sm_test_support)
foreach(check osmund dialogs runner browse_tree browse_dialog capture)
  add_test(NAME packages_gui_${check}
    COMMAND ${SM_GUI_BENCH}/run-in-xvfb /usr/bin/python3 ${SM_GUI_BENCH}/${check}_check.py $<TARGET_FILE:guitest_app>)
  set_tests_properties(packages_gui_${check} PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb ENVIRONMENT "${SM_GUI_ENV}")
endforeach()
# The speech check switches the session's screen reader on: kept in memory, never in the user's
# settings, where the accessibility bus would save it.
set_property(TEST packages_gui_osmund APPEND PROPERTY ENVIRONMENT GSETTINGS_BACKEND=memory)

# Harnwick's tests make keys, signatures and tarballs with minisign and tar, and read tarballs back.
pkg_check_modules(HARNWICK_TEST_ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
foreach(t update download notes script)
  if(TARGET packages_harnwick_${t}_test)
    target_link_libraries(packages_harnwick_${t}_test PRIVATE harnwick PkgConfig::HARNWICK_TEST_ARCHIVE)
  endif()
endforeach()

# The updater's flow and dialogs, answered by a modal-dialog hook.
add_executable(packages_gui_harnwick_gui ${SM_GUI_BENCH}/harnwick_gui.cpp)
target_link_libraries(packages_gui_harnwick_gui PRIVATE harnwick sm_test_support GTest::gtest_main)
add_test(NAME packages_gui_harnwick COMMAND ${SM_GUI_BENCH}/run-in-xvfb $<TARGET_FILE:packages_gui_harnwick_gui>)
set_tests_properties(packages_gui_harnwick PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb
  ENVIRONMENT "${SM_GUI_ENV};NO_AT_BRIDGE=1")

# The program's first step in a program of its own, for the install script's tests, which start
# it many hundreds of times: unsanitized, so that it starts in a moment (the tests run the first
# step in their own process too).
add_executable(harnwick_exchange_helper ${CMAKE_CURRENT_LIST_DIR}/harnwick/exchange_helper.cpp
  ${PROJECT_SOURCE_DIR}/packages/harnwick/src/start.cpp)
target_include_directories(harnwick_exchange_helper PRIVATE ${PROJECT_SOURCE_DIR}/packages/harnwick/include)
target_compile_options(harnwick_exchange_helper PRIVATE -fno-sanitize=all)
target_link_options(harnwick_exchange_helper PRIVATE -fno-sanitize=all)
if(TARGET packages_harnwick_script_test)
  add_dependencies(packages_harnwick_script_test harnwick_exchange_helper)
  target_compile_definitions(packages_harnwick_script_test PRIVATE
    HARNWICK_EXCHANGE_HELPER="$<TARGET_FILE:harnwick_exchange_helper>")
endif()
