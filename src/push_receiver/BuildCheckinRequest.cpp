/*
 * Wraps makeCheckinRequest in an observable whose lambda copies both ids, so a later subscription
 * does not depend on the caller's strings.
 */
#include "BuildCheckinRequest.h"

#include "CheckinRequest.h"

rx::observable<std::string> buildCheckinRequest(const std::string& androidId, const std::string& securityToken) {
    return rx::observable<>::create<std::string>([androidId, securityToken](rx::subscriber<std::string> s) {
        std::string request = makeCheckinRequest(androidId, securityToken);
        s.on_next(std::move(request));
        s.on_completed();
    });
}
