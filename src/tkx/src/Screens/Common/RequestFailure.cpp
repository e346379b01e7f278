/*
 * Turns an exception carried in an exception_ptr into a kind of failure, and that kind into a
 * sentence for the user. routeFailure comes first: it either hands the error to the sign-out or
 * classifies it for the page's callback. The page can keep the result and call failureText again
 * after a language switch, since the sentence is made anew on each call.
 */
#include "RequestFailure.h"

#include <QCoreApplication>
#include <nlohmann/json.hpp>

#include "common/mask_host_names.h"
#include "common/requests_exception.h"
#include "repository/LogoutException.h"
#include "repository/ReplyError.h"
#include "rx/errors.h"

namespace {

using Kind = RequestFailure::Kind;

RequestFailure failure(Kind kind, const char* detail, std::string serviceText = {}) {
    // Only the detail is masked; the service's text passes unchanged, because the user reads it.
    return {kind, std::move(serviceText), maskHostNames(detail)};
}

}  // namespace

RequestFailure classifyFailure(std::exception_ptr error) {
    // Rethrowing a null exception_ptr is undefined, so null is answered here.
    if (!error) return failure(Kind::ServiceFailed, "no error given");
    try {
        std::rethrow_exception(error);
    } catch (const LogoutException&) {
        return failure(Kind::SessionOver, "the service ended the session");
    } catch (const ReplyError& e) {
        // Without this an empty service text would reach the user as a blank sentence.
        if (e.serverMessage().empty()) return failure(Kind::ServiceFailed, e.what());
        return failure(Kind::ServiceAnswer, e.what(), e.serverMessage());
    } catch (const ReplyNotUnderstood& e) {
        return failure(Kind::NotUnderstood, e.what());
    } catch (const nlohmann::json::exception& e) {
        return failure(Kind::NotUnderstood, e.what());
    } catch (const requests::HttpException& e) {
        return failure(Kind::ServiceFailed, e.what());
    } catch (const requests::Exception& e) {
        return failure(Kind::NoConnection, e.what());
    } catch (const rx::timeout_error& e) {
        return failure(Kind::NoConnection, e.what());
    } catch (const std::exception& e) {
        // Handlers are tried in order: placed higher, this one would also take the JSON errors.
        return failure(Kind::ServiceFailed, e.what());
    } catch (...) {
        return failure(Kind::ServiceFailed, "an error of an unknown type");
    }
}

void routeFailure(std::exception_ptr error, const ForcedSignOut& signOut,
                  const std::function<void(const RequestFailure&)>& tell) {
    // Without a signOut, an ended session falls through and is told as SessionOver.
    if (signOut && isLogout(error)) {
        signOut(error);
        return;
    }
    if (tell) tell(classifyFailure(error));
}

QString failureText(const RequestFailure& f) {
    switch (f.kind) {
        case Kind::ServiceAnswer:
            return QString::fromStdString(f.serviceText);
        case Kind::NoConnection:
            return QCoreApplication::translate(
                "RequestFailure", "Cannot connect to the service. Check your internet connection and try again.");
        case Kind::NotUnderstood:
            return QCoreApplication::translate(
                "RequestFailure", "The service's reply could not be read. Try again later or update the program.");
        case Kind::SessionOver:
            return QCoreApplication::translate("RequestFailure", "Your session has ended. Please sign in again.");
        case Kind::ServiceFailed:
            break;
    }
    return QCoreApplication::translate("RequestFailure",
                                       "The service could not handle the request. Try again in a few minutes.");
}
