// Raised by a reply parser when the service says the session is over ("error" true and
// "logged" false); every layer lets it through to the application object, which turns it
// into a forced sign-out. It carries no message of its own.
#pragma once

#include <exception>

class LogoutException : public std::exception {};
