// The engine's script value store as the model uses it: the script
// engine's `CDataValueStorage`. Target conditions are evaluated in full
// mode (they are configured); values expanded from message prefixes run in
// the side-effect-free mode. A caller that sets variables for an evaluation
// holds the evaluation lock across the whole of it, so no other evaluation
// sees them half set.
#pragma once

#include "script/value_storage.h"

// The standalone services hold the real store under this name.
using ConstantValueStorage = CDataValueStorage;
