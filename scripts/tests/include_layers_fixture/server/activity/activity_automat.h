#pragma once

#include "server/model/page_call.h"
