// What libostrix.so shows the programs that link it; everything else in it
// stays hidden.
#pragma once

#define OSTRIX_EXPORT __attribute__((visibility("default")))
