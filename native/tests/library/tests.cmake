# The CSV tables and the stored documents once more under a German locale
# (decimal comma, translated system messages): the tests compare exact bytes
# and exact error texts, so passing here shows the locale GTK sets changes none.
add_test(NAME library.de_DE COMMAND test_library
  --gtest_filter=Tables/CsvGolden.*:CsvExport.*:LibraryStorage.*:ProjectFiles.*:Onboarding.*)
set_tests_properties(library.de_DE PROPERTIES
  LABELS library
  ENVIRONMENT MONTAVO_TEST_LOCALE=de_DE.UTF-8)
