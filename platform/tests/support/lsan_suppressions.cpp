// glibc's newlocale leaks its copy of LOCPATH on every call while LOCPATH is
// set; only the tests set it (to find the locales compiled into the build).
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:__argz_add_sep\n";
}
