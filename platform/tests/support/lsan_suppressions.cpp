// glibc's newlocale leaks its copy of LOCPATH on every call while LOCPATH is
// set (only the tests set it, to find the locales compiled into the build);
// the PostgreSQL ODBC driver keeps a few process-wide blocks it never frees.
// Qt's programs leave the buffers of Qt's D-Bus connection (its platform
// theme and accessibility) to the end of the process.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:__argz_add_sep\nleak:psqlodbcw.so\n"
           "leak:libdbus-1.so\n";
}
