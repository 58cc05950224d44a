#pragma once

#include "base/text.h"
#include "platform/unique_fd.h"
