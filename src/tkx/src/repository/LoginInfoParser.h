// Parser of the answer that sign-in, registration and recovery share. Throws ReplyError with
// the service's message for an error answer (except the device-limit answer, which is a normal
// LoginInfo), or ReplyNotUnderstood for a body that is no JSON object.
#pragma once

#include <string>

#include "repository/LoginInfo.h"

LoginInfo parseLoginInfo(const std::string& body);
