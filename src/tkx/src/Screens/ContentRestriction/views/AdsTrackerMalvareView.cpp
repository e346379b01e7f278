#include "views/AdsTrackerMalvareView.h"

#include "ScreensApp.h"

AdsTrackerMalvareView::AdsTrackerMalvareView(QObject* parent) : QObject(parent) {
    IScreensApp& app = screensApp();
    settings = app.settings();
    presenter = std::make_unique<AdsTrackerMalvarePresenter>(this, settings, app.observeOnMainThread());
}

AdsTrackerMalvareView::~AdsTrackerMalvareView() { presenter.reset(); }

void AdsTrackerMalvareView::initialize() {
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
    if (hintShown) return;
    hintShown = true;
    emit showHint();
}
