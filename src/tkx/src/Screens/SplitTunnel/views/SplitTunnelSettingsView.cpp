/*
 * Connects the page's models to the presenter in both directions. Loaded rows go into the two full
 * models; the user's edits come back as dataChanged from those models, whichever proxy the page
 * used, and onListChanged() turns them into a removal or a new selection. A change of modeIndex is
 * stored and applied by onModeChanged(). attach() must have made the presenter before initialize()
 * can load anything; without it the handlers return early.
 */
#include "views/SplitTunnelSettingsView.h"

#include <spdlog/spdlog.h>
#include <QDir>
#include <QLocale>
#include <QQmlEngine>

#include "winshim/filedialog.h"

namespace {

// The sort model does not follow changes by itself, so each refill needs the explicit sort. `mark`
// tells the two lists apart in the log.
void fill(ApplicationsModel* model, ApplicationsSortModel* sorted, const std::vector<AppListEntry>& rows,
          const char* mark) {
    for (const AppListEntry& row : rows)
        if (row.checked) spdlog::info("{} {}", mark, row.name.toStdString());
    model->setEntries(rows);
    sorted->sort(0, Qt::AscendingOrder);
}

}  // namespace

SplitTunnelSettingsView::SplitTunnelSettingsView(QObject* parent)
    : ScreensView(parent),
      allowedApps(new ApplicationsModel(this)),
      allowedSorted(new ApplicationsSortModel(this)),
      allowedFiltered(new ApplicationsFilterModel(this)),
      excludedApps(new ApplicationsModel(this)),
      excludedSorted(new ApplicationsSortModel(this)),
      excludedFiltered(new ApplicationsFilterModel(this)),
      modes(new QStringListModel(this)) {
    allowedSorted->setSourceModel(allowedApps);
    // The filter reads the full model, not the sorted one, so search results come in load order.
    allowedFiltered->setSourceModel(allowedApps);
    excludedSorted->setSourceModel(excludedApps);
    excludedFiltered->setSourceModel(excludedApps);
    connect(allowedApps, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex&, const QVector<int>& roles) {
                onListChanged(SplitTunnelPresenter::List::Allowed, allowedApps, topLeft, roles);
            });
    connect(excludedApps, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& topLeft, const QModelIndex&, const QVector<int>& roles) {
                onListChanged(SplitTunnelPresenter::List::Excluded, excludedApps, topLeft, roles);
            });
    connect(this, &SplitTunnelSettingsView::modeIndexChanged, this, &SplitTunnelSettingsView::onModeChanged);
}

// Delegating first means the models and connections exist by the time the context is taken.
SplitTunnelSettingsView::SplitTunnelSettingsView(ScreensContext& context, QObject* parent)
    : SplitTunnelSettingsView(parent) {
    useContext(context);
}

void SplitTunnelSettingsView::attach(ScreensContext& context) {
    settings = context.settings();
    presenter = std::make_unique<SplitTunnelPresenter>(this, context.vpnController(), settings);
}

// The presenter goes while the models it fills through this view still exist.
SplitTunnelSettingsView::~SplitTunnelSettingsView() { presenter.reset(); }

void SplitTunnelSettingsView::initialize() {
    if (context()) set_stUrl(context()->splitTunnelInfoUrl());
    // Filled before it is published, so that the mode box finds its rows when it gets it.
    modes->setStringList({tr("All Apps"), tr("Custom Set"), tr("Exclusion")});
    QQmlEngine* engine = qmlEngine(this);
    published.publish(engine, "appsAllowedModel", allowedSorted);
    published.publish(engine, "appsAllowedFilterModel", allowedFiltered);
    published.publish(engine, "appsExcludedModel", excludedSorted);
    published.publish(engine, "appsExcludedFilterModel", excludedFiltered);
    published.publish(engine, "splitTunnelModesModel", modes);
    // Without a presenter the models stay published but empty, and QML still finds their names.
    if (!presenter) return;
    presenter->loadLists();
    // Comes after the loading because a change of modeIndex runs onModeChanged(), which shows the
    // lists and has the mode applied.
    set_modeIndex(settings->splitTunnelMode());
}

void SplitTunnelSettingsView::onModeChanged(int mode) {
    // -1 is what a combo box reports when nothing is selected; it must not reach the settings.
    if (mode == -1 || !presenter) return;
    // Stored before it is applied and announced. With mode 2, for example, 2 is saved, the lists
    // are shown, and the controller is asked to set up the split.
    settings->setSplitTunnelMode(mode);
    set_appsListVisible(mode != 0);
    presenter->applyMode(mode);
    context()->emitSplitTunnelModeChanged();
}

void SplitTunnelSettingsView::onListChanged(SplitTunnelPresenter::List list, ApplicationsModel* model,
                                            const QModelIndex& topLeft, const QVector<int>& roles) {
    if (!presenter) return;
    if (roles.contains(ApplicationsModel::RemovedRole)) {
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (!index.data(ApplicationsModel::RemovedRole).toBool()) continue;
            // The path is read and the stored lists are updated while the row still exists.
            // removeRow() then emits rowsRemoved rather than dataChanged, so this handler is not
            // entered again.
            presenter->removeApplication(list, index.data(ApplicationsModel::AppPathRole).toString().toStdString());
            break;
        }
        model->removeRow(topLeft.row());
        return;
    }
    // Edits to other roles do not affect the split and would only cause needless requests.
    if (!roles.contains(ApplicationsModel::CheckStateRole)) return;
    // Rebuilt from the full model, so checked rows hidden by a search are kept. With A and C
    // checked and B not, the result is {A, C}; unchecking A stores {C}. A stored path that has no
    // row drops out at this point.
    std::vector<std::string> checked;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        if (index.data(ApplicationsModel::CheckStateRole).toInt() != 0)
            checked.push_back(index.data(ApplicationsModel::AppPathRole).toString().toStdString());
    }
    presenter->storeSelection(list, checked);
}

void SplitTunnelSettingsView::addApplicationClicked(SplitTunnelPresenter::List list) {
    // One dialog at a time: a second click before the first one shows asks nothing more.
    if (!presenter || choosingFile) return;
    choosingFile = true;
    // In the program's language, as the rest of its window.
    const QLocale language(QString::fromStdString(context()->appLocaleName()));
    // The answer comes from the event loop, never from inside the page's handler; once this
    // view is gone (the page left, a sign-out), it does not come at all.
    winshim::dialogs::openFileName(tr("Select an application"), QDir::rootPath(), tr("Executable files (*.exe)"),
                                   language, this, [this, list](const QString& path) {
                                       // Cleared before the early return, so that a dialog closed
                                       // without a choice does not block the next click.
                                       choosingFile = false;
                                       if (path.isEmpty() || !presenter) return;
                                       // Cleaned here because the duplicate test compares the text
                                       // exactly with the stored paths.
                                       presenter->addApplication(list,
                                                                 ApplicationsModel::cleanPath(path).toStdString());
                                   });
}

void SplitTunnelSettingsView::addAllowedApplicationClicked() {
    addApplicationClicked(SplitTunnelPresenter::List::Allowed);
}

void SplitTunnelSettingsView::addExcludedApplicationClicked() {
    addApplicationClicked(SplitTunnelPresenter::List::Excluded);
}

void SplitTunnelSettingsView::setAllowedApplicationsList(const std::vector<AppListEntry>& rows) {
    fill(allowedApps, allowedSorted, rows, " <<<");
}

void SplitTunnelSettingsView::setExcludedApplicationsList(const std::vector<AppListEntry>& rows) {
    fill(excludedApps, excludedSorted, rows, " >>>");
}

// Appending emits no dataChanged, so onListChanged() does not run; the presenter stores the new
// path itself.
void SplitTunnelSettingsView::addAllowedApplication(const AppListEntry& row) { allowedApps->append(row); }

void SplitTunnelSettingsView::addExcludedApplication(const AppListEntry& row) { excludedApps->append(row); }
