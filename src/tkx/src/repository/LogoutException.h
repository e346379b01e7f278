// Raised when a web-API reply says the session is over ("error" true, "logged" false).
// Every layer lets it through unchanged; the application turns it into a forced sign-out.
#pragma once

#include <exception>

class LogoutException : public std::exception {};
