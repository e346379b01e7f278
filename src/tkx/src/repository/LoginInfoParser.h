// Parser of the answer that sign-in, registration and recovery share. Throws
// std::runtime_error: the service's message for an error answer (except the device-limit
// answer, which is a normal LoginInfo), or a fixed text for a body that is no JSON object.
#pragma once

#include <string>

#include "repository/LoginInfo.h"

LoginInfo parseLoginInfo(const std::string& body);
