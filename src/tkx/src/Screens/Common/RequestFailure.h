// Why a request to the service failed, in the terms a user needs: no connection to the service,
// the service failed, its reply was not understood, the service's own answer (a refused code, a
// wrong password: its text is shown as it is), or the session is over. The pages route their
// failures here (routeFailure): a session over ends the session, the rest is classified and
// shown with failureText; the technical detail is for the log only.
#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <string>

struct RequestFailure {
    enum class Kind { NoConnection, ServiceFailed, NotUnderstood, ServiceAnswer, SessionOver };

    Kind kind = Kind::ServiceFailed;
    // The service's own message (ServiceAnswer only).
    std::string serviceText;
    // The error's own text with host names masked, for the log.
    std::string detail;
};

// The kind of `error`: the HTTP client's transfer errors and time-outs are NoConnection, an
// error status is ServiceFailed, an error reply is ServiceAnswer (ServiceFailed when it has no
// text), a reply the parsers cannot read is NotUnderstood, a sign-out reply SessionOver; anything
// else is ServiceFailed.
RequestFailure classifyFailure(std::exception_ptr error);

// What the user reads: the service's text as it is, or a sentence in the interface's language
// that says what happened and what to do.
QString failureText(const RequestFailure& failure);

// The application's forced sign-out, handed a request's error that says the session is over
// (ScreensContext::forcedSignOut).
using ForcedSignOut = std::function<void(std::exception_ptr)>;

// Where a page's failed request goes: a session over to `signOut`, which ends the session the
// way every other path that learns it does (the sign-in page follows, so `tell` is not called);
// any other failure, classified, to `tell`, for the page to show and log (a session over too
// when there is no `signOut`).
void routeFailure(std::exception_ptr error, const ForcedSignOut& signOut,
                  const std::function<void(const RequestFailure&)>& tell);
