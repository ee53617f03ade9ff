# ICU opened at first use: a program of the areas that call ICU alone, so that
# nothing else maps ICU before the test looks.
add_executable(core_base_icu_on_first_use ${CMAKE_CURRENT_LIST_DIR}/base/icu_on_first_use.cpp)
target_link_libraries(core_base_icu_on_first_use PRIVATE sm_sources sm_media GTest::gtest_main)
add_test(NAME core_base_icu_on_first_use COMMAND core_base_icu_on_first_use)
