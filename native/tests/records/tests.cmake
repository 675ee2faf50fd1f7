# The whole record suite once more under a German locale (decimal comma): the
# tests assert exact texts, so passing here shows the output does not depend on
# the process locale. test_main fails when the locale is missing.
add_test(NAME records.de_DE COMMAND test_records)
set_tests_properties(records.de_DE PROPERTIES
  LABELS records
  ENVIRONMENT MONTAVO_TEST_LOCALE=de_DE.UTF-8)
