// Raised when a web-API reply says the session is over ("error" true, "logged" false).
// Every layer lets it through unchanged; the application turns it into a forced sign-out.
// The one test for it and the one routing of a failed request's error live here too.
#pragma once

#include <exception>
#include <functional>

class LogoutException : public std::exception {};

// Whether the error ends the session.
inline bool isLogout(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const LogoutException&) {
        return true;
    } catch (...) {
        return false;
    }
}

// A failed request's error: a sign-out reply runs `signOut`, any other standard exception goes
// to `onError` (each when set); an error of another kind is dropped.
inline void routeSessionError(const std::exception_ptr& error, const std::function<void()>& signOut,
                              const std::function<void(std::exception&)>& onError) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const LogoutException&) {
        if (signOut) signOut();
    } catch (std::exception& e) {
        if (onError) onError(e);
    } catch (...) {
    }
}
