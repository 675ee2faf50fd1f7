// Shared main of the test suites. Takes the locale from the environment, as the
// window's toolkit does, so that a run under LC_ALL=de_DE.UTF-8 exercises the
// same locale-sensitive paths as the real application.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const char* wanted = std::getenv("MONTAVO_TEST_LOCALE");
  const char* got = std::setlocale(LC_ALL, wanted ? wanted : "");
  if (wanted && (!got || std::strcmp(got, wanted) != 0)) {
    std::fprintf(stderr, "locale %s is not available (run scripts/setup)\n", wanted);
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
