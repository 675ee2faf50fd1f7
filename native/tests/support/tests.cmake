# The number texts once more under a German locale, whose decimal separator is a
# comma: the expectations stay the same. test_main fails when the locale is missing.
add_test(NAME support.numbers.de_DE COMMAND test_support --gtest_filter=Numbers.*)
set_tests_properties(support.numbers.de_DE PROPERTIES
  LABELS support
  ENVIRONMENT MONTAVO_TEST_LOCALE=de_DE.UTF-8)
