/* Preloaded into the program: wraps gtk_main to see the scope that a
 * preload library and GModule's look-ups of the program's own symbols see.
 * Writes "global" to $FH_SCOPE_REPORT when GTK is in the global scope, as
 * for a program linked with it, else "local" and ends with exit code 9. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

void gtk_main(void) {
  void (*next)(void) = NULL;
  *(void**)&next = dlsym(RTLD_NEXT, "gtk_main");
  const int global = next != NULL && dlsym(RTLD_DEFAULT, "gtk_box_get_type") != NULL;
  const char* report = getenv("FH_SCOPE_REPORT");
  FILE* out = report != NULL ? fopen(report, "w") : NULL;
  if (out != NULL) {
    fputs(global ? "global" : "local", out);
    fclose(out);
  }
  if (!global) _exit(9);
  next();
}
