/* A shared object that is no I/O service plug-in: it exports none of the
 * entry points. */
__attribute__((visibility("default"))) int NotAnIoService(void) {
    return 0;
}
