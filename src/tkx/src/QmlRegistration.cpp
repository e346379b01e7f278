#include "QmlRegistration.h"

#include <QtQml>

#include "ClipboardProxy.h"
#include "StyleScheme.h"
#include "TKXApplication.h"

namespace {

constexpr int kMajor = 1;
constexpr int kMinor = 0;

using Registration = void (*)(const char* name);

template <class T>
void creatable(const char* name) {
    qmlRegisterType<T>(kQmlModule, kMajor, kMinor, name);
}

struct QmlName {
    const char* name;
    Registration registration;
};

// The types the pages create by name. A page's view joins with one line when its page comes,
// in this order: HomeView, LoginView, PreferencesView, ChatView, LocationsView, ReferralView,
// PromoCodesView, AboutView, SplitTunnelSettingsView, AdsTrackerMalvareView.
const QmlName kCreatableTypes[] = {
    {"Style", &creatable<StyleScheme>},
    {"Clipboard", &creatable<ClipboardProxy>},
};

}  // namespace

void registerQmlTypes(TKXApplication* application) {
    // The engine does not own the application object: the registration only keeps a guarded
    // pointer to it.
    qmlRegisterSingletonInstance(kQmlModule, kMajor, kMinor, "TkxApp", application);
    for (const QmlName& type : kCreatableTypes) type.registration(type.name);
}
