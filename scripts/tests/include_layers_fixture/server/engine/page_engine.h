#pragma once

#include "server/activity/activity_automat.h"
#include "server/model/page_call.h"
