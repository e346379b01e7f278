/*
 * Keeps one model per group of locations plus a filtered one for the search, and publishes them to
 * QML by name. The presenter fills the models and has the current location marked. When the page
 * checks a row, the model's dataChanged leads to the presenter, which saves the choice and answers
 * with locationSelected, passed on to the application object.
 */
#include "views/LocationsView.h"

#include <QQmlEngine>

#include "views/RoundedFlagProvider.h"

LocationsView::LocationsView(QObject* parent)
    : ScreensView(parent),
      firstRecommLocationModel(new LocationModel(this)),
      secondRecommLocationModel(new LocationModel(this)),
      nonRecommLocationModel(new LocationModel(this)),
      allLocationModel(new LocationModel(this)),
      wlCircLocationModel(new LocationModel(this)),
      locationFilterModel(new LocationFilterModel(this)) {
    // The filter is connected in place of allLocationModel behind it, so a row checked in the
    // search is reported once and not twice.
    for (QAbstractItemModel* model :
         std::initializer_list<QAbstractItemModel*>{firstRecommLocationModel, secondRecommLocationModel,
                                                    nonRecommLocationModel, wlCircLocationModel, locationFilterModel})
        connect(model, &QAbstractItemModel::dataChanged, this, &LocationsView::onModelDataChanged);
    locationFilterModel->setSourceModel(allLocationModel);
}

// Delegating builds the models before the context is taken up.
LocationsView::LocationsView(ScreensContext& context, QObject* parent) : LocationsView(parent) { useContext(context); }

void LocationsView::attach(ScreensContext& context) {
    settings = context.settings();
    presenter =
        std::make_unique<LocationsPresenter>(this, context.repository(), settings, context.observeOnMainThread());
}

LocationsView::~LocationsView() { presenter.reset(); }

// To be called once, after the page is made by an engine: each call adds a connection and a
// subscription. The models are published even without a presenter, and are then empty.
void LocationsView::initialize() {
    QQmlEngine* engine = qmlEngine(this);
    RoundedFlagProvider::addTo(engine);
    published.publish(engine, "firstRecommLocationModel", firstRecommLocationModel);
    published.publish(engine, "secondRecommLocationModel", secondRecommLocationModel);
    published.publish(engine, "nonRecommLocationModel", nonRecommLocationModel);
    published.publish(engine, "wlCircLocationModel", wlCircLocationModel);
    published.publish(engine, "locationFilterModel", locationFilterModel);
    if (!presenter) return;
    // Connected after the page's own handler of locationSelected, so the page goes back first
    // and the application object hears of the choice after it.
    ScreensContext* app = context();
    connect(this, &LocationsView::locationSelected, this, [app] { app->emitLocationSelected(); });
    presenter->initialize();
}

void LocationsView::fillModel(LocationModel* model, const std::vector<ServerLocation>& locations) {
    model->fill(locations, settings->languageShort() == kLanguageRussian);
}

void LocationsView::setFirstRecommendedLocations(const std::vector<ServerLocation>& l) {
    fillModel(firstRecommLocationModel, l);
}
void LocationsView::setSecondRecommendedLocations(const std::vector<ServerLocation>& l) {
    fillModel(secondRecommLocationModel, l);
}
void LocationsView::setNonRecommendedLocations(const std::vector<ServerLocation>& l) {
    fillModel(nonRecommLocationModel, l);
}
void LocationsView::setAllLocations(const std::vector<ServerLocation>& l) { fillModel(allLocationModel, l); }
void LocationsView::setWlCircLocations(const std::vector<ServerLocation>& l) { fillModel(wlCircLocationModel, l); }

void LocationsView::markCurrentLocation(const std::string& code) {
    const QString wanted = QString::fromStdString(code);
    // The first match in this order wins, so a code listed in both the allow-list group and the
    // second group is marked in the former. The search's model is left out and gets no mark. No
    // earlier mark is cleared here, so the models must be freshly filled.
    LocationModel* const order[] = {firstRecommLocationModel, wlCircLocationModel, secondRecommLocationModel,
                                    nonRecommLocationModel};
    // Marking is not a choice: with the models' signals blocked no dataChanged reaches the page.
    const auto check = [](LocationModel* model, int row) {
        // Puts back the state found, so signals a caller had already blocked stay blocked.
        const bool wasBlocked = model->blockSignals(true);
        model->item(row)->setData(true, Qt::CheckStateRole);
        model->blockSignals(wasBlocked);
    };
    for (LocationModel* model : order)
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->item(row)->data(LocationModel::CodeRole).toString() == wanted) return check(model, row);
    // With no match, the first row of the first model that has rows is checked: if the recommended
    // group is empty, that is row 0 of the allow-list group. With all four empty nothing is
    // marked.
    for (LocationModel* model : order)
        if (model->rowCount() > 0) return check(model, 0);
}

void LocationsView::onModelDataChanged(const QModelIndex& topLeft, const QModelIndex&, const QVector<int>& roles) {
    // Only a change of the check state alone, and to checked, is a choice; clearing the old row's
    // check is ignored. The code is read through the index, which works the same for a row of the
    // filter.
    if (!presenter || roles != QVector<int>{Qt::CheckStateRole} || !topLeft.data(Qt::CheckStateRole).toBool()) return;
    presenter->selectLocation(topLeft.data(LocationModel::CodeRole).toString().toStdString());
}
