# The window tests start the real executable under an Xvfb server of their own
# and talk to its window through Xlib.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xtst)
target_link_libraries(test_shell PRIVATE PkgConfig::X11)
target_compile_definitions(test_shell PRIVATE MONTAVO_EXECUTABLE="$<TARGET_FILE:montavo>")

# System texts in error messages stay English under the locale GTK sets.
add_test(NAME shell.de_DE COMMAND test_shell
  --gtest_filter=UpdateSnapshot.Failures:Notifications.WriteFailureIsTheSystemText)
set_tests_properties(shell.de_DE PROPERTIES
  LABELS shell
  ENVIRONMENT MONTAVO_TEST_LOCALE=de_DE.UTF-8)
