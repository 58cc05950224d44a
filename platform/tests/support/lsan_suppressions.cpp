// glibc's newlocale leaks its copy of LOCPATH on every call while LOCPATH is
// set (only the tests set it, to find the locales compiled into the build);
// the PostgreSQL ODBC driver keeps a few process-wide blocks it never frees.
// Qt's programs leave their D-Bus connection's buffers and the font and
// X caches of Qt's own libraries to the end of the process.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return "leak:__argz_add_sep\nleak:psqlodbcw.so\n"
           "leak:libdbus-1.so\nleak:libQt6Core.so\nleak:libQt6Gui.so\nleak:libQt6Widgets.so\n"
           "leak:libQt6XcbQpa.so\nleak:libfontconfig.so\nleak:libxcb\n";
}
