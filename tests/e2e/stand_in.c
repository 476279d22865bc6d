/* A stand-in for the companion library, for the test that the program file
 * never loads one found by a library search: it ends the process with exit
 * code 7 at once. */
#include <unistd.h>

void fernhollow_companion_run(int argc, char** argv) {
  (void)argc;
  (void)argv;
  _exit(7);
}
