// Built into the programs of sanitizer builds only: the display, font and
// message-bus libraries keep a few allocations for the life of the process,
// which the leak checker would otherwise report at every exit.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:libX11.so\n"
         "leak:libSDL2\n"
         "leak:libfontconfig.so\n"
         "leak:libfreetype.so\n";
}

extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}
