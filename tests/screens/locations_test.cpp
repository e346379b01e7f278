// The locations page's presenter, models and view under the test application object: the
// groups, the marked current location, the search, and saving a choice (read on a worker
// thread, handled on the GUI thread, which here is a test clock).
#include <gtest/gtest.h>
#include <QSignalSpy>

#include "TestApp.h"
#include "WebTestSupport.h"
#include "rx/test_scheduler.h"
#include "testsupport/SpinUntil.h"
#include "views/LocationsView.h"

namespace screenstest {
namespace {

using namespace std::chrono_literals;

// Joins the codes with single spaces in list order, so one string comparison checks membership and
// order together: l3 and l5 give "l3 l5", and an empty list gives "".
std::string codes(const std::vector<ServerLocation>& locations) {
    std::string out;
    for (const auto& l : locations) out += (out.empty() ? "" : " ") + l.code;
    return out;
}

// Reads through the role and takes the base class, so a plain list and the search filter are
// compared in the same way.
std::string codes(const QAbstractItemModel* model) {
    std::string out;
    for (int row = 0; row < model->rowCount(); ++row)
        out += (out.empty() ? "" : " ") + model->index(row, 0).data(LocationModel::CodeRole).toString().toStdString();
    return out;
}

// The codes of the checked rows of the page's four lists, as "list:code".
std::string checked(LocationsView& view) {
    std::string out;
    // A second checked row in any list would add another entry, so equality with a single
    // "list:code" proves that exactly one row is marked across all four.
    const std::pair<const char*, LocationModel*> lists[] = {{"first", view.firstRecommendedModel()},
                                                            {"wl", view.wlCircModel()},
                                                            {"main", view.secondRecommendedModel()},
                                                            {"other", view.nonRecommendedModel()}};
    for (const auto& [name, model] : lists)
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, 0).data(Qt::CheckStateRole).toBool())
                out += std::string(out.empty() ? "" : " ") + name + ":" +
                       model->index(row, 0).data(LocationModel::CodeRole).toString().toStdString();
    return out;
}

// The cases pin the grouping rules. The circumvention flag outranks the not-recommended one. With
// a circumvention location present, the first group takes only the head of the input: l4, l1, l2
// leaves it empty and puts l1 in main. Without one, main is merged into the first group, so l4, l1
// puts l1 there.
TEST(LocationGroups, SplitInTheListsOrder) {
    // The cases differ only in flags and order, so the code doubles as the name.
    const auto L = [](const char* code, bool wl = false, bool nonrec = false) {
        return location(code, code, wl, nonrec);
    };
    struct Case {
        const char* name;
        std::vector<ServerLocation> locations;
        const char *first, *wl, *main, *other;
    };
    const Case cases[] = {
        {"all four groups",
         {L("l1"), L("l2", true), L("l3"), L("l4", false, true), L("l5")},
         "l1",
         "l2",
         "l3 l5",
         "l4"},
        {"no circumvention: main joins the first",
         {L("l1"), L("l3"), L("l4", false, true), L("l5")},
         "l1 l3 l5",
         "",
         "",
         "l4"},
        {"not recommended first, with circumvention",
         {L("l4", false, true), L("l1"), L("l2", true)},
         "",
         "l2",
         "l1",
         "l4"},
        {"not recommended first, without circumvention", {L("l4", false, true), L("l1")}, "l1", "", "", "l4"},
        {"both flags count as circumvention", {L("l1"), L("l2", true, true)}, "l1", "l2", "", ""},
        {"empty", {}, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LocationGroups g = LocationsPresenter::group(c.locations);
        EXPECT_EQ(codes(g.first), c.first);
        EXPECT_EQ(codes(g.wlCirc), c.wl);
        EXPECT_EQ(codes(g.second), c.main);
        EXPECT_EQ(codes(g.nonRecommended), c.other);
    }
}

// Gives each test a page over one set of locations. Work handed to the GUI side waits on the test
// clock, so a test can look at the state between the start of a choice and its end.
class LocationsViewTest : public ::testing::Test {
 protected:
    void SetUp() override {
        // A line logged by an earlier test could otherwise satisfy a later logContains.
        webtest::clearLog();
        // Grouped, these give l1 as first, l2 as circumvention, l3 and l5 as main, and l4 as not
        // recommended. Nothing is published yet, so a test can still change the configuration or
        // the settings before open().
        config.locations = {location("l1", "Germany"), location("l2", "Latvia", true), location("l3", "Finland"),
                            location("l4", "Chile", false, true), location("l5", "Netherlands")};
    }
    // Publishes the configuration to a fresh page and lets it fill its lists.
    void open() {
        app.scriptedRepository->publishConfig(config);
        // When open() is called again, the new view is constructed while the old one still exists;
        // the assignment then destroys the old one before initialize() runs.
        view = std::make_unique<LocationsView>(app);
        view->initialize();
        clock.run_pending();
    }
    // Waits for the worker's read to hand its result to the GUI thread, then runs it there.
    void settleChoice() {
        // The read runs on a real thread, so this waits in real time; running the clock straight
        // away could find nothing queued.
        ASSERT_TRUE(tkxtest::spinUntil([this] { return clock.pending() > 0; }, 10s));
        clock.run_pending();
    }
    // A code without a row changes nothing and raises no failure, so name one the model holds. For
    // a matching row, setData must accept the edit.
    void check(QAbstractItemModel* model, const std::string& code, bool on = true) {
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, 0).data(LocationModel::CodeRole).toString().toStdString() == code) {
                ASSERT_TRUE(model->setData(model->index(row, 0), on, Qt::CheckStateRole));
            }
        }
    }

    // The declaration order matters: app is built from the clock, and destruction runs in reverse,
    // so the view goes while both still exist.
    rx::schedulers::test clock;
    TestApp app{clock.get_coordination()};
    Config config;
    std::unique_ptr<LocationsView> view;
};

TEST_F(LocationsViewTest, ListsAreFilledAndTheCurrentLocationMarkedWithoutAChoice) {
    struct Case {
        std::optional<std::string> saved;
        const char* marked;
    };
    const Case cases[] = {
        {"l5", "main:l5"},
        {"l2", "wl:l2"},
        {"nowhere", "first:l1"},  // the first row of the first list that has rows
        {std::nullopt, "first:l1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved.value_or("none"));
        // The settings outlive each pass, so the case without a saved code must remove what an
        // earlier pass stored.
        c.saved ? app.settingsRepository->setCurrentLocationCode(*c.saved)
                : app.settingsRepository->removeCurrentLocationCode();
        open();
        EXPECT_EQ(codes(view->firstRecommendedModel()), "l1");
        EXPECT_EQ(codes(view->wlCircModel()), "l2");
        EXPECT_EQ(codes(view->secondRecommendedModel()), "l3 l5");
        EXPECT_EQ(codes(view->nonRecommendedModel()), "l4");
        EXPECT_EQ(codes(view->allLocationsModel()), "l1 l2 l3 l4 l5");
        EXPECT_EQ(checked(*view), c.marked);
        // A choice asks for the cached configuration as it starts.
        EXPECT_EQ(app.scriptedRepository->cachedConfigRequests(), 0) << "marking started a choice";
        EXPECT_EQ(clock.pending(), 0u);
    }
    // Without circumvention locations the first list is the one the fallback marks.
    config.locations = {location("l4", "Chile", false, true), location("l1", "Germany")};
    // With no circumvention location l1 joins the first list, although l4 heads the input.
    app.settingsRepository->removeCurrentLocationCode();
    open();
    EXPECT_EQ(checked(*view), "first:l1");
}

// The page is opened again after each language change, so the names are checked on a freshly
// filled list.
TEST_F(LocationsViewTest, RowsShowTheNameOfTheLanguage) {
    app.settingsRepository->setLanguage("ru_RU");
    open();
    EXPECT_EQ(view->firstRecommendedModel()->index(0, 0).data(LocationModel::NameRole).toString(), "ru:Germany");
    app.settingsRepository->setLanguage("en_US");
    open();
    EXPECT_EQ(view->firstRecommendedModel()->index(0, 0).data(LocationModel::NameRole).toString(), "Germany");
    // QML delegates reach the data by these names, so renaming one breaks them without a compile
    // error.
    const auto roles = view->firstRecommendedModel()->roleNames();
    for (const char* name : {"image", "name", "code", "checkState"}) EXPECT_TRUE(roles.values().contains(name)) << name;
}

TEST_F(LocationsViewTest, SearchKeepsLocationsWhoseNameStartsWithTheText) {
    open();
    LocationFilterModel* filter = view->filterModel();
    QSignalSpy counts(filter, &LocationFilterModel::countChanged);
    // Matching ignores case and covers the Russian names as well: "GER" and "ru:fin" both find
    // rows on the same page. "land" finds nothing, although Finland and Netherlands contain it,
    // because only the start of a name counts.
    const std::pair<const char*, const char*> cases[] = {
        {"", "l1 l2 l3 l4 l5"},    {"ge", "l1"}, {"GER", "l1"}, {"ru:fin", "l3"},
        {"RU:", "l1 l2 l3 l4 l5"}, {"land", ""}, {"n", "l5"},   {"", "l1 l2 l3 l4 l5"},
    };
    for (const auto& [text, expected] : cases) {
        filter->setFilterString(text);
        EXPECT_EQ(codes(filter), expected) << "'" << text << "'";
        EXPECT_EQ(filter->count(), filter->rowCount());
    }
    EXPECT_GT(counts.count(), 0);
}

TEST_F(LocationsViewTest, CheckingARowSavesItsLocationAndTellsTheApplication) {
    open();
    QSignalSpy page(view.get(), &LocationsView::locationSelected);
    QSignalSpy application(&app, &TestApp::locationSelected);
    check(view->secondRecommendedModel(), "l5");
    // Counted before the clock runs: the request is made inside setData, while saving waits for
    // settleChoice().
    EXPECT_EQ(app.scriptedRepository->cachedConfigRequests(), 1) << "the choice starts as the row is checked";
    settleChoice();
    EXPECT_EQ(app.settingsRepository->currentLocationCode(), "l5");
    EXPECT_EQ(page.count(), 1);
    EXPECT_EQ(application.count(), 1);

    // The filtered list chooses the same way.
    view->filterModel()->setFilterString("fin");
    check(view->filterModel(), "l3");
    settleChoice();
    EXPECT_EQ(app.settingsRepository->currentLocationCode(), "l3");
    EXPECT_EQ(page.count(), 2);
}

TEST_F(LocationsViewTest, UncheckingOrOtherEditsChooseNothing) {
    app.settingsRepository->setCurrentLocationCode("l5");
    open();
    // The saved l5 is marked on opening, so this is a real change from checked to unchecked.
    check(view->secondRecommendedModel(), "l5", false);
    view->firstRecommendedModel()->setData(view->firstRecommendedModel()->index(0, 0), "x", LocationModel::NameRole);
    EXPECT_EQ(app.scriptedRepository->cachedConfigRequests(), 0) << "a choice started";
    EXPECT_EQ(clock.pending(), 0u);
}

// The configuration may change between the page's lists and the choice: a code it no longer
// lists saves nothing (and no other location in its place).
TEST_F(LocationsViewTest, ACodeTheConfigurationNoLongerListsSavesNothing) {
    app.settingsRepository->setCurrentLocationCode("l1");
    open();
    QSignalSpy page(view.get(), &LocationsView::locationSelected);
    for (const bool emptyList : {false, true}) {
        Config changed;
        if (!emptyList) changed.locations = {location("l9", "Peru")};
        // Only the cached copy changes; nothing is published, so the page still lists l4 and it
        // can be checked.
        app.scriptedRepository->setCachedConfig(changed);
        check(view->nonRecommendedModel(), "l4");
        settleChoice();
        EXPECT_EQ(app.settingsRepository->currentLocationCode(), "l1");
        EXPECT_EQ(page.count(), 0);
        // Unchecks the row so that the next pass again goes from unchecked to checked.
        check(view->nonRecommendedModel(), "l4", false);
    }
    EXPECT_TRUE(webtest::logContains("[locations] cannot find a location with the code = l4"));
}

TEST_F(LocationsViewTest, AFailedReadSavesNothing) {
    app.settingsRepository->setCurrentLocationCode("l1");
    open();
    QSignalSpy page(view.get(), &LocationsView::locationSelected);
    app.scriptedRepository->failCachedReads("cache file unreadable");
    check(view->nonRecommendedModel(), "l4");
    // A failure comes back through the clock just as a result does, so the same wait serves.
    settleChoice();
    app.scriptedRepository->failCachedReads("");
    EXPECT_EQ(app.settingsRepository->currentLocationCode(), "l1");
    EXPECT_EQ(page.count(), 0);
    EXPECT_TRUE(webtest::logContains("[locations] error occured: cache file unreadable"));
}

// A page closed while its read runs on the worker drops the result.
TEST_F(LocationsViewTest, AChoiceStillBeingReadIsDroppedWithThePage) {
    app.settingsRepository->setCurrentLocationCode("l1");
    open();
    check(view->nonRecommendedModel(), "l4");
    // settleChoice() does not fit here: with the page gone, there may never be anything pending.
    view.reset();
    // The worker's thread ends with the page's request; what it handed on by then is run.
    ASSERT_TRUE(rx::schedulers::wait_for_new_threads_to_end(10s));
    // If the result were not dropped, l4 would be saved here in place of l1.
    clock.run_pending();
    EXPECT_EQ(app.settingsRepository->currentLocationCode(), "l1");
}

}  // namespace
}  // namespace screenstest
