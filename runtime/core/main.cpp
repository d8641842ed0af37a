#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr,
                 "usage: plov_native_title <matching.xbe> [eeprom] [installed-content-directory] "
                 "[local-storage-directory]\n");
    return 1;
  }
  return 1;
}
