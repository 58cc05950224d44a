#pragma once

#include <string>

#include "platform/unique_fd.h"
