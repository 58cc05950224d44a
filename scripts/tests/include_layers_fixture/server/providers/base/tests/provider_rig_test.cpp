// The rig drives the real line automaton: a named exception.
#include "server/activity/activity_automat.h"
#include "support/neighbour.h"
