// The content-restriction page's QML object: the three blocking switches, loaded once by
// initialize() and stored on every change after that, and the reconnect hint.
#pragma once

#include <memory>

#include "ScreensView.h"
#include "presenters/AdsTrackerMalvarePresenter.h"
#include "presenters/IAdsTrackerMalvareView.h"
#include "ui/ViewProperty.h"

class AdsTrackerMalvareView : public ScreensView, public IAdsTrackerMalvareView {
    Q_OBJECT
    TKX_VIEW_PROPERTY(bool, blockAds)
    TKX_VIEW_PROPERTY(bool, blockTrackers)
    TKX_VIEW_PROPERTY(bool, blockMalvare)

 public:
    // For QML: the view takes the screens context of the engine that makes it.
    explicit AdsTrackerMalvareView(QObject* parent = nullptr);
    // For C++: the view over `context`, which outlives it.
    explicit AdsTrackerMalvareView(ScreensContext& context, QObject* parent = nullptr);
    ~AdsTrackerMalvareView() override;

    Q_INVOKABLE void initialize();
    void showReconnectHint() override;

 signals:
    void showHint();

 protected:
    void attach(ScreensContext& context) override;

 private:
    std::unique_ptr<AdsTrackerMalvarePresenter> presenter;
    std::shared_ptr<ISettingsRepository> settings;
    bool hintShown = false;
};
