/*
 * Stores the three blocking choices together and asks the view for the reconnect hint when the
 * controller reports CONNECTED.
 */
#include "presenters/AdsTrackerMalvarePresenter.h"
#include "common/dropped_error.h"

AdsTrackerMalvarePresenter::AdsTrackerMalvarePresenter(IAdsTrackerMalvareView* view,
                                                       std::shared_ptr<ISettingsRepository> settings,
                                                       std::shared_ptr<IVpnController> vpnController,
                                                       rx::coordination mainThread)
    : view(view),
      settings(std::move(settings)),
      vpnController(std::move(vpnController)),
      mainThread(std::move(mainThread)) {}

// The status handler holds a bare view pointer, so its subscription must not outlast this object.
AdsTrackerMalvarePresenter::~AdsTrackerMalvarePresenter() { subscriptions.unsubscribe(); }

void AdsTrackerMalvarePresenter::setBlocking(bool ads, bool trackers, bool malware) {
    // Copied so that the handler captures the view pointer alone and not the presenter.
    IAdsTrackerMalvareView* target = view;
    // The controller answers within the subscription; a stream that answered elsewhere would
    // still reach the view on the GUI thread. An error only means no hint.
    subscriptions.add(vpnController->currentStatus()
                          .observe_on(mainThread)
                          .subscribe(
                              [target](PROTOCOL_STATUS status) {
                                  // Other states, CONNECTING included, give no hint.
                                  if (status == CONNECTED) target->showReconnectHint();
                              },
                              dropError("AdsTrackerMalvarePresenter: the connection status")));
    // The three are written on each call, whichever switch moved; the unchanged ones are stored
    // again as passed in.
    settings->setAdsBlocked(ads);
    settings->setTrackersBlocked(trackers);
    settings->setMalwareBlocked(malware);
}
