// The scripts' database connections: section "ExtData", "DbConnCount"
// (default 4) strings "DbConnection%d", each set as the script variables
// "DB%d" and "$DB%d". The strings may hold passwords: none is traced, and
// a string holding one is stored in the scrambled form of the passwords.
#pragma once

class CProfile;
class CDataValueStorage;

// At most this many; a negative count reads none.
inline constexpr int kMaxDbConnections = 256;

void LoadDbConnections(CProfile& settings, CDataValueStorage& values);
