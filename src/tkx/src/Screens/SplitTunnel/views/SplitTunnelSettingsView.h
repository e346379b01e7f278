// The split-tunnel page's QML object: the mode, whether the lists show, the page on the
// feature's limits, and the two lists (each as the full model, sorted for the page and
// filtered for the search) published on the root context by initialize().
#pragma once

#include <QString>
#include <QStringListModel>
#include <memory>

#include "RootContextProperties.h"
#include "ScreensView.h"
#include "models/ApplicationsFilterModel.h"
#include "models/ApplicationsModel.h"
#include "models/ApplicationsSortModel.h"
#include "presenters/ISplitTunnelSettingsView.h"
#include "presenters/SplitTunnelPresenter.h"
#include "ui/ViewProperty.h"

class SplitTunnelSettingsView : public ScreensView, public ISplitTunnelSettingsView {
    Q_OBJECT
    TKX_VIEW_PROPERTY(int, modeIndex)
    TKX_VIEW_PROPERTY(bool, appsListVisible)
    TKX_VIEW_PROPERTY(QString, stUrl)

 public:
    // For QML: the view takes the screens context of the engine that makes it.
    explicit SplitTunnelSettingsView(QObject* parent = nullptr);
    // For C++: the view over `context`, which outlives it.
    explicit SplitTunnelSettingsView(ScreensContext& context, QObject* parent = nullptr);
    ~SplitTunnelSettingsView() override;

    Q_INVOKABLE void initialize();
    Q_INVOKABLE void deinitialize() {}
    // "Select another app...": the file dialog opens once the caller has returned; the chosen
    // executable joins the list.
    Q_INVOKABLE void addAllowedApplicationClicked();
    Q_INVOKABLE void addExcludedApplicationClicked();

    void setAllowedApplicationsList(const std::vector<AppListEntry>& rows) override;
    void setExcludedApplicationsList(const std::vector<AppListEntry>& rows) override;
    void addAllowedApplication(const AppListEntry& row) override;
    void addExcludedApplication(const AppListEntry& row) override;

    ApplicationsModel* allowedModel() const { return allowedApps; }
    ApplicationsModel* excludedModel() const { return excludedApps; }

 protected:
    void attach(ScreensContext& context) override;

 private:
    void onListChanged(SplitTunnelPresenter::List list, ApplicationsModel* model, const QModelIndex& topLeft,
                       const QVector<int>& roles);
    void onModeChanged(int mode);
    void addApplicationClicked(SplitTunnelPresenter::List list);

    std::unique_ptr<SplitTunnelPresenter> presenter;
    ApplicationsModel* allowedApps;
    ApplicationsSortModel* allowedSorted;
    ApplicationsFilterModel* allowedFiltered;
    ApplicationsModel* excludedApps;
    ApplicationsSortModel* excludedSorted;
    ApplicationsFilterModel* excludedFiltered;
    QStringListModel* modes;
    std::shared_ptr<ISettingsRepository> settings;
    RootContextProperties published;
    // A file dialog was asked for and has not answered yet.
    bool choosingFile = false;
};
