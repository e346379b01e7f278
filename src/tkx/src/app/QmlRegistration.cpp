#include "app/QmlRegistration.h"

#include <QtQml>

#include "ImageHandle.h"
#include "app/TKXApplication.h"
#include "ui/ClipboardProxy.h"
#include "ui/StyleScheme.h"
#include "views/AboutView.h"
#include "views/AdsTrackerMalvareView.h"
#include "views/ChatView.h"
#include "views/HomeView.h"
#include "views/LocationsView.h"
#include "views/LoginView.h"
#include "views/PreferencesView.h"
#include "views/PromoCodesView.h"
#include "views/ReferralView.h"
#include "views/SplitTunnelSettingsView.h"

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

// The types the pages create by name, each page's view on one line of its own, in this order:
// HomeView, LoginView, PreferencesView, ChatView, LocationsView, ReferralView, PromoCodesView,
// AboutView, SplitTunnelSettingsView, AdsTrackerMalvareView.
const QmlName kCreatableTypes[] = {
    {"Style", &creatable<StyleScheme>},
    {"Clipboard", &creatable<ClipboardProxy>},
    {"HomeView", &creatable<HomeView>},
    {"LoginView", &creatable<LoginView>},
    {"PreferencesView", &creatable<PreferencesView>},
    {"ChatView", &creatable<ChatView>},
    {"LocationsView", &creatable<LocationsView>},
    {"ReferralView", &creatable<ReferralView>},
    {"PromoCodesView", &creatable<PromoCodesView>},
    {"AboutView", &creatable<AboutView>},
    {"SplitTunnelSettingsView", &creatable<SplitTunnelSettingsView>},
    {"AdsTrackerMalvareView", &creatable<AdsTrackerMalvareView>},
};

}  // namespace

void registerQmlTypes(TKXApplication* application) {
    // Handles come from the flag provider only; a page creating one would get an image nobody
    // keeps up to date.
    qmlRegisterUncreatableType<ImageHandle>(kQmlModule, kMajor, kMinor, "ImageHandle",
                                            QStringLiteral("ImageHandle is created by FlagProvider"));
    // The engine does not own the application object: the registration only keeps a guarded
    // pointer to it.
    qmlRegisterSingletonInstance(kQmlModule, kMajor, kMinor, "TkxApp", application);
    for (const QmlName& type : kCreatableTypes) type.registration(type.name);
}
