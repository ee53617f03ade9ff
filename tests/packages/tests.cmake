# The support packages' unit tests link their package; the GUI bench is registered below.
target_link_libraries(packages_quenby_quenby_test PRIVATE quenby PkgConfig::ZLIB)
target_link_libraries(packages_tollomer_key_combo_test PRIVATE tollomer)
target_link_libraries(packages_osmund_text_test PRIVATE osmund)
target_link_libraries(packages_brindle_brindle_test PRIVATE brindle)
