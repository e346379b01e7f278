/*
 * Gives callers a fixed platform tag, here the Windows one.
 */
#include "common/platform_name.h"

std::string platformName() { return "win"; }
