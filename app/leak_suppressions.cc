// Built only into sanitizer builds: the display libraries keep a few
// allocations for the life of the process, which the leak checker would
// otherwise report at every windowed run.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\n"
         "leak:libX11.so\n"
         "leak:libSDL2\n";
}
