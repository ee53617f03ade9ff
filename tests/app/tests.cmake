# Every test program under tests/app/ links the GUI library. Programs that need a display are
# tests/app/gui/*_gui.cpp (gtest with tests/support/wx_env.hpp); scripts tests/app/gui/*_check.py
# drive the real program through AT-SPI. Both run on the GUI bench's own Xvfb, one at a time.
set(SM_APP_GUI_BENCH ${PROJECT_SOURCE_DIR}/tests/packages/gui)
set(SM_APP_GUI_ENV "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")

get_property(SM_TESTS_TARGETS DIRECTORY ${CMAKE_CURRENT_LIST_DIR}/.. PROPERTY BUILDSYSTEM_TARGETS)
foreach(target ${SM_TESTS_TARGETS})
  if(target MATCHES "^app_")
    target_link_libraries(${target} PRIVATE sm_app)
  endif()
endforeach()

# The program's own link is checked: build it before the check.
add_dependencies(app_main_test sundermere)

file(GLOB SM_APP_GUI_PROGRAMS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gui/*_gui.cpp)
foreach(src ${SM_APP_GUI_PROGRAMS})
  get_filename_component(name ${src} NAME_WE)
  add_executable(app_gui_${name} ${src})
  target_link_libraries(app_gui_${name} PRIVATE sm_app sm_test_support GTest::gtest_main)
  add_test(NAME app_gui_${name} COMMAND ${SM_APP_GUI_BENCH}/run-in-xvfb $<TARGET_FILE:app_gui_${name}>)
  set_tests_properties(app_gui_${name} PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb ENVIRONMENT "${SM_APP_GUI_ENV}")
endforeach()

file(GLOB SM_APP_CHECKS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/gui/*_check.py)
# The hotkeys check also drives the bench program and the chord holder, the hidden window's
# speech check the bench program (both registered below).
list(REMOVE_ITEM SM_APP_CHECKS ${CMAKE_CURRENT_LIST_DIR}/gui/hotkeys_check.py)
list(REMOVE_ITEM SM_APP_CHECKS ${CMAKE_CURRENT_LIST_DIR}/gui/hidden_speech_check.py)
# The updater's check drives its own program and the code host stub (registered below).
list(REMOVE_ITEM SM_APP_CHECKS ${CMAKE_CURRENT_LIST_DIR}/gui/updater_check.py)
foreach(check ${SM_APP_CHECKS})
  get_filename_component(name ${check} NAME_WE)
  add_test(NAME app_gui_${name}
    COMMAND ${SM_APP_GUI_BENCH}/run-in-xvfb /usr/bin/python3 ${check} $<TARGET_FILE:sundermere>)
  set_tests_properties(app_gui_${name} PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb ENVIRONMENT "${SM_APP_GUI_ENV}")
endforeach()

add_test(NAME app_gui_hotkeys_check
  COMMAND ${SM_APP_GUI_BENCH}/run-in-xvfb /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/gui/hotkeys_check.py
          $<TARGET_FILE:sundermere> $<TARGET_FILE:guitest_app> $<TARGET_FILE:hotkey_holder>)
set_tests_properties(app_gui_hotkeys_check PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb ENVIRONMENT "${SM_APP_GUI_ENV}")
add_test(NAME app_gui_hidden_speech_check
  COMMAND ${SM_APP_GUI_BENCH}/run-in-xvfb /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/gui/hidden_speech_check.py
          $<TARGET_FILE:sundermere> $<TARGET_FILE:guitest_app>)
# It switches the session's screen reader on: kept in memory, never in the user's settings.
set_tests_properties(app_gui_hidden_speech_check PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb
  ENVIRONMENT "${SM_APP_GUI_ENV};GSETTINGS_BACKEND=memory")

# The program with its updater pointed at a loopback code host, and that code host as a program.
add_executable(updater_app ${CMAKE_CURRENT_LIST_DIR}/gui/updater_app.cpp)
target_link_libraries(updater_app PRIVATE sm_app)
add_executable(code_host_stub ${PROJECT_SOURCE_DIR}/tests/support/code_host_stub/main.cpp)
target_link_libraries(code_host_stub PRIVATE sm_test_support)
add_test(NAME app_gui_updater_check
  COMMAND ${SM_APP_GUI_BENCH}/run-in-xvfb /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/gui/updater_check.py
          $<TARGET_FILE:updater_app> $<TARGET_FILE:code_host_stub>)
set_tests_properties(app_gui_updater_check PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb ENVIRONMENT "${SM_APP_GUI_ENV}")
