# System texts in error messages stay English under the locale GTK sets.
add_test(NAME desktop.de_DE COMMAND test_desktop --gtest_filter=UpdateDownload.*)
set_tests_properties(desktop.de_DE PROPERTIES
  LABELS desktop
  ENVIRONMENT MONTAVO_TEST_LOCALE=de_DE.UTF-8)
