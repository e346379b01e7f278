/*
 * Ties three QML switches to the presenter: initialize() shows the stored choices, then a change
 * of one switch sends the values of all three to setBlocking.
 */
#include "views/AdsTrackerMalvareView.h"

AdsTrackerMalvareView::AdsTrackerMalvareView(QObject* parent) : ScreensView(parent) {}

AdsTrackerMalvareView::AdsTrackerMalvareView(ScreensContext& context, QObject* parent) : ScreensView(parent) {
    useContext(context);
}

void AdsTrackerMalvareView::attach(ScreensContext& context) {
    settings = context.settings();
    presenter = std::make_unique<AdsTrackerMalvarePresenter>(this, settings, context.vpnController(),
                                                             context.observeOnMainThread());
}

// Ends the presenter's subscription while the view is still whole, since its handler calls
// showReconnectHint.
AdsTrackerMalvareView::~AdsTrackerMalvareView() { presenter.reset(); }

void AdsTrackerMalvareView::initialize() {
    // Without a context attach never ran, so settings is null as well.
    if (!presenter) return;
    set_blockAds(settings->adsBlocked());
    set_blockMalvare(settings->malwareBlocked());
    set_blockTrackers(settings->trackersBlocked());
    // Only now: loading the stored values writes nothing back.
    const auto store = [this] { presenter->setBlocking(blockAds(), blockTrackers(), blockMalvare()); };
    connect(this, &AdsTrackerMalvareView::blockAdsChanged, this, store);
    connect(this, &AdsTrackerMalvareView::blockTrackersChanged, this, store);
    connect(this, &AdsTrackerMalvareView::blockMalvareChanged, this, store);
}

void AdsTrackerMalvareView::showReconnectHint() {
    // Several changes while connected ask repeatedly; the flag is not cleared, so one view emits
    // once.
    if (hintShown) return;
    hintShown = true;
    emit showHint();
}
