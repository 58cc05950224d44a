// No engine test reaches the machine's or the user's bus: an engine that is
// not told its bus (the setting "MessageBus", which the DDE tests point at a
// private dbus-daemon) finds none, so a test run on a desktop never claims
// the service name on the user's session bus.
#include <cstdlib>

namespace {

struct NoOutsideBus {
    NoOutsideBus() { ::setenv("MOLTRANE_BUS", "unix:path=/nonexistent/moltrane-tests/bus", 1); }
};
const NoOutsideBus g_noOutsideBus;

} // namespace
