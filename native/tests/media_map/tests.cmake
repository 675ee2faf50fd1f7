# The numbers written into the map, the digest and ffmpeg's arguments, and the
# numbers read back from ffmpeg, once more under a German locale (decimal
# comma): nothing may change.
add_test(NAME media_map.numbers.de_DE COMMAND test_media_map
  --gtest_filter=SceneTimes.*:ContactSheet.*:MapFile.*:MapReader.*:Digest.*:Describe.*:PaddedBounds.*:Takes.ScoresAndWhy)
set_tests_properties(media_map.numbers.de_DE PROPERTIES
  LABELS media_map
  ENVIRONMENT MONTAVO_TEST_LOCALE=de_DE.UTF-8)
