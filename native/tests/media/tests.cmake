# The number texts of the media command lines and the numbers read back from
# ffmpeg, once more under a German locale (decimal comma): nothing may change.
add_test(NAME media.numbers.de_DE COMMAND test_media
  --gtest_filter=CommandLines.*:ParseLoudness.*:ParseRate.*:ProbeReport.*:LoudnessArgs.*:FontScan.GroupsRealFacesIntoFamilies)
set_tests_properties(media.numbers.de_DE PROPERTIES
  LABELS media
  ENVIRONMENT MONTAVO_TEST_LOCALE=de_DE.UTF-8)
