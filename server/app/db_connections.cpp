// Loading the scripts' database connections into the value store.
#include "server/app/db_connections.h"

#include <algorithm>

#include "base/profile.h"
#include "base/text.h"
#include "script/value_storage.h"
#include "server/config/setup.h"

void LoadDbConnections(CProfile& settings, CDataValueStorage& values) {
    const CSection section(settings, "ExtData");
    const CSection scrambler(settings, "Settings");
    const int count = std::clamp(section.GetInt("DbConnCount", 4), 0, kMaxDbConnections);
    for (int n = 1; n <= count; ++n) {
        // A string with a password is kept scrambled; an older plain one reads as it stands.
        const std::string connection = RevealProtectedSetting(
            scrambler, section.GetString(FormatText("DbConnection%d", n), ""));
        values.SetVariable(FormatText("DB%d", n), connection);
        values.SetVariable(FormatText("$DB%d", n), connection);
    }
}
