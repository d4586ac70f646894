#pragma once
// The UTF-8 helpers live with the platform, which the Java bridge's strings also need.
#include "platform/Utf8.h"
