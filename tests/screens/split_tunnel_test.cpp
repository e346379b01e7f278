// The split-tunnel page's view and presenter under the test application object, over a fixture
// registry of installed applications (both machine views and a user's hive) and small
// executables for names and icons: the lists with the stored checks, their sorted and searched
// orders, the mode, checking, adding through the file dialog and removing, and each re-apply.
#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <algorithm>

#include "TestApp.h"
#include "rx/rxqt.h"
#include "testsupport/SpinUntil.h"
#include "testsupport/TempDir.h"
#include "views/SplitTunnelSettingsView.h"
#include "winshim/registry.h"
#include "winshim/testing.h"
#include "winshim/testing/exeinfo.h"
#include "winshim/testing/filedialog.h"

namespace screenstest {
namespace {

using namespace std::chrono_literals;
using winshim::registry::Value;
using winshim::testing::RegView;

const std::wstring kUninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

void installed(HKEY root, RegView view, const std::wstring& key, const std::wstring& name, const std::wstring& folder,
               const std::wstring& icon = L"") {
    winshim::testing::setRegistryValue(root, key, L"DisplayName", Value::sz(name), view);
    winshim::testing::setRegistryValue(root, key, L"InstallLocation", Value::sz(folder), view);
    if (!icon.empty()) winshim::testing::setRegistryValue(root, key, L"DisplayIcon", Value::sz(icon), view);
}

class SplitTunnelTest : public ::testing::Test {
 protected:
    void SetUp() override {
        winshim::testing::resetRegistry();
        installed(HKEY_LOCAL_MACHINE, RegView::Wow64, kUninstall + L"zeta", L"Zeta Tool", L"C:\\Apps\\Zeta",
                  L"C:\\Apps\\Zeta\\zeta.exe,2");
        installed(HKEY_LOCAL_MACHINE, RegView::Wow32, kUninstall + L"alpha", L"alpha Editor", L"C:\\Apps\\Alpha");
        installed(HKEY_USERS, RegView::Native, L"S-1-5-21-1-2-3-1001\\" + kUninstall + L"mid", L"Mid Player",
                  L"C:\\Users\\me\\Mid");
        winshim::testing::TestExecutable own;
        own.versionStrings = {{L"040904b0", {{L"FileDescription", L"Own Tool"}}}};
        ASSERT_TRUE(winshim::testing::writeTestExecutable(ownExe, own));
        winshim::testing::answerFileDialogs([this](const winshim::testing::FileDialogRequest&) {
            ++answered;
            return answer;
        });
    }
    void TearDown() override {
        view.reset();
        winshim::testing::answerFileDialogs({});
        winshim::testing::resetRegistry();
    }
    void open() {
        view = std::make_unique<SplitTunnelSettingsView>(app);
        view->initialize();
    }
    static QStringList column(const QAbstractItemModel* model, int role) {
        QStringList out;
        for (int row = 0; row < model->rowCount(); ++row) out << model->index(row, 0).data(role).toString();
        return out;
    }
    static QStringList names(const QAbstractItemModel* model) { return column(model, ApplicationsModel::NameRole); }
    // The proxy models the view made over a list: the sorted one, then the filtered one.
    QSortFilterProxyModel* proxy(const ApplicationsModel* source, int which) const {
        int seen = 0;
        for (auto* p : view->findChildren<QSortFilterProxyModel*>())
            if (p->sourceModel() == source && seen++ == which) return p;
        return nullptr;
    }
    bool reapplied(int initializations, int disables = 0) {
        return tkxtest::spinUntil([&] {
            return app.vpn->splitTunnelInitializations == initializations && app.vpn->splitTunnelDisables == disables;
        });
    }
    int rowOf(const ApplicationsModel* model, const QString& name) const { return int(names(model).indexOf(name)); }
    // "Select another app..." of a list, answered with `answer` once the event loop runs.
    bool choose(void (SplitTunnelSettingsView::*clicked)()) {
        const int before = answered;
        (view.get()->*clicked)();
        return tkxtest::spinUntil([&] { return answered == before + 1; });
    }

    rxqt::run_loop loop;
    TestApp app{loop.observe_on_run_loop()};
    tkxtest::TempDir folder;
    const std::string ownExe = folder.file("own.exe");
    QString answer;
    int answered = 0;
    std::unique_ptr<SplitTunnelSettingsView> view;
};

TEST_F(SplitTunnelTest, TheListsShowScannedThenAddedAppsWithTheStoredChecks) {
    app.settingsRepository->setAllowedApps({"C:\\Apps\\Zeta", ownExe});
    app.settingsRepository->setUserAllowedApps({ownExe});
    app.settingsRepository->setUserExcludedApps({folder.file("gone.exe")});
    open();
    const ApplicationsModel* allowed = view->allowedModel();
    EXPECT_EQ(names(allowed), QStringList({"alpha Editor", "Mid Player", "Zeta Tool", "Own Tool"}));
    EXPECT_EQ(column(allowed, ApplicationsModel::CheckStateRole), QStringList({"0", "0", "1", "1"}));
    EXPECT_EQ(column(allowed, ApplicationsModel::UserAddedRole), QStringList({"0", "0", "0", "1"}));
    EXPECT_EQ(column(allowed, ApplicationsModel::AppPathRole).at(2), "C:/Apps/Zeta");
    EXPECT_EQ(column(allowed, ApplicationsModel::ImageRole).at(2), "image://apps-icons/C:/Apps/Zeta/zeta.exe,2");
    EXPECT_EQ(column(allowed, ApplicationsModel::ImageRole).at(3),
              "image://apps-icons/" + QString::fromStdString(ownExe) + ",0");
    // An added file that is gone still has its row, named after the file.
    EXPECT_EQ(names(view->excludedModel()).last(), "gone");

    struct Order {
        const char* name;
        int proxy;  // 0 sorted, 1 searched
        const char* search;
        QStringList rows;
    };
    const Order orders[] = {
        // Checked first, scanned before added, then by name as plain text (capitals first).
        {"sorted", 0, nullptr, {"Zeta Tool", "Own Tool", "Mid Player", "alpha Editor"}},
        // The search keeps the list's own order and ignores case.
        {"searched", 1, "O", {"alpha Editor", "Zeta Tool", "Own Tool"}},
        {"searched, nothing", 1, "xyz", {}},
    };
    for (const Order& o : orders) {
        QSortFilterProxyModel* model = proxy(allowed, o.proxy);
        ASSERT_NE(model, nullptr) << o.name;
        if (o.search) QMetaObject::invokeMethod(model, "setFilterString", Q_ARG(QString, o.search));
        EXPECT_EQ(names(model), o.rows) << o.name;
        if (o.search) {
            EXPECT_EQ(model->property("count").toInt(), o.rows.size()) << o.name;
        }
    }
}

TEST_F(SplitTunnelTest, TheModeIsStoredShowsTheListsAndIsApplied) {
    open();
    QSignalSpy modeChanged(&app, &TestApp::splitTunnelModeChanged);
    EXPECT_FALSE(view->appsListVisible());
    EXPECT_TRUE(reapplied(0, 0)) << "opening in mode 0 applies nothing";

    view->set_modeIndex(1);
    EXPECT_EQ(app.settingsRepository->splitTunnelMode(), 1);
    EXPECT_TRUE(view->appsListVisible());
    EXPECT_TRUE(reapplied(1, 0));
    view->set_modeIndex(0);
    EXPECT_FALSE(view->appsListVisible());
    EXPECT_TRUE(reapplied(1, 1));
    EXPECT_EQ(modeChanged.count(), 2);

    // Opened with a stored split, the page applies it again.
    app.settingsRepository->setSplitTunnelMode(2);
    open();
    EXPECT_TRUE(view->appsListVisible());
    EXPECT_EQ(app.settingsRepository->splitTunnelMode(), 2);
    EXPECT_TRUE(reapplied(2, 1));
}

TEST_F(SplitTunnelTest, CheckingARowStoresEveryCheckedPathOfItsList) {
    app.settingsRepository->setExcludedApps({"C:/Users/me/Mid"});
    open();
    ApplicationsModel* excluded = view->excludedModel();
    excluded->setData(excluded->index(rowOf(excluded, "alpha Editor"), 0), 1, ApplicationsModel::CheckStateRole);
    EXPECT_EQ(app.settingsRepository->excludedApps(), std::vector<std::string>({"C:/Apps/Alpha", "C:/Users/me/Mid"}));
    EXPECT_TRUE(app.settingsRepository->allowedApps().empty());
    EXPECT_TRUE(reapplied(1));
}

TEST_F(SplitTunnelTest, AddingAnExecutableThroughTheDialog) {
    open();
    answer = "";
    ASSERT_TRUE(choose(&SplitTunnelSettingsView::addAllowedApplicationClicked));
    EXPECT_EQ(view->allowedModel()->rowCount(), 3) << "cancelled";
    const auto request = winshim::testing::lastFileDialog();
    EXPECT_EQ(request.caption, "Select an application");
    EXPECT_EQ(request.filter, "Executable files (*.exe)");

    answer = QString::fromStdString(folder.path() + "/./own.exe");
    ASSERT_TRUE(choose(&SplitTunnelSettingsView::addAllowedApplicationClicked));
    ASSERT_TRUE(choose(&SplitTunnelSettingsView::addAllowedApplicationClicked));  // listed already: no change
    ASSERT_TRUE(choose(&SplitTunnelSettingsView::addExcludedApplicationClicked));
    const ApplicationsModel* allowed = view->allowedModel();
    EXPECT_EQ(names(allowed), QStringList({"alpha Editor", "Mid Player", "Zeta Tool", "Own Tool"}));
    EXPECT_EQ(column(allowed, ApplicationsModel::CheckStateRole).last(), "0");
    EXPECT_EQ(app.settingsRepository->userAllowedApps(), std::vector<std::string>({ownExe}));
    EXPECT_EQ(app.settingsRepository->userExcludedApps(), std::vector<std::string>({ownExe}));
    EXPECT_TRUE(app.settingsRepository->allowedApps().empty()) << "a new row is unchecked";
    EXPECT_TRUE(reapplied(0)) << "nothing to apply until it is checked";

    // Reopened, the added row sorts below the scanned ones.
    open();
    EXPECT_EQ(names(proxy(view->allowedModel(), 0)).last(), "Own Tool");
}

// The dialog opens once the page's handler has returned, one at a time, and nothing the page
// does meanwhile waits for it: a page that goes before it is answered (Esc, a sign-out) gets no
// answer, and a dialog that shows for it closes with it.
TEST_F(SplitTunnelTest, TheDialogNeverRunsInsideThePagesHandlerNorOutlivesIt) {
    open();
    answer = QString::fromStdString(ownExe);
    view->addAllowedApplicationClicked();
    view->addAllowedApplicationClicked();  // a second click before the dialog shows
    EXPECT_EQ(answered, 0) << "asked inside the caller";
    ASSERT_TRUE(tkxtest::spinUntil([&] { return names(view->allowedModel()).contains("Own Tool"); }));
    tkxtest::deliverPostedEvents();
    EXPECT_EQ(answered, 1) << "one dialog for two clicks";

    // Gone before the dialog opened.
    view->addExcludedApplicationClicked();
    view.reset();
    tkxtest::deliverPostedEvents();
    EXPECT_EQ(answered, 1);

    // Gone while the real dialog shows.
    winshim::testing::answerFileDialogs({});
    open();
    view->addExcludedApplicationClicked();
    QPointer<QFileDialog> shown;
    ASSERT_TRUE(tkxtest::spinUntil([&] {
        shown = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        return shown && shown->isVisible();
    }));
    view.reset();
    EXPECT_TRUE(tkxtest::spinUntil([&] { return !shown; })) << "the dialog outlives its page";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// The file dialog is Qt's own: after a switch to Russian it speaks Russian (Qt's catalogue
// is loaded with the program's), after the switch back English again; its one filter reads
// whole in both, and its list writes the date of a file's last change in the program's language,
// in a column as wide as its heading and its dates ask.
TEST_F(SplitTunnelTest, TheFileDialogSpeaksTheProgramsLanguage) {
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(TKX_SCREENS_PICTURES_DIR)));  // run alone, no page made it
    open();
    winshim::testing::answerFileDialogs({});
    struct Shown {
        bool seen = false;
        QString title;
        QStringList filters, texts;
        bool pictured = false;
        // The first row's file, the date the list shows for it, and the date column's width
        // against what its heading and that date need.
        QString path, date;
        int dateWidth = 0, dateNeeds = 0;
        bool dateInView = false;
    };
    // Opens the dialog, reads it, pictures it once it is on the screen as <picture>.png beside
    // the pages' pictures, and cancels it.
    const auto openDialog = [this](const QString& picture) {
        Shown shown;
        QTimer look;
        int tries = 0;
        QObject::connect(&look, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            auto* list = dialog ? dialog->findChild<QTreeView*>() : nullptr;
            const bool listed = list && list->model() && list->model()->rowCount(list->rootIndex()) > 0;
            if (listed && dialog->windowHandle() && dialog->windowHandle()->isExposed()) {
                const QModelIndex first = list->model()->index(0, 0, list->rootIndex());
                shown.path = first.data(QFileSystemModel::FilePathRole).toString();
                shown.date = first.siblingAtColumn(3).data().toString();
                shown.dateWidth = list->header()->sectionSize(3);
                shown.dateNeeds =
                    std::max(list->header()->sectionSizeHint(3), list->fontMetrics().horizontalAdvance(shown.date));
                shown.dateInView =
                    list->header()->sectionViewportPosition(3) + shown.dateWidth <= list->viewport()->width();
                shown.pictured = dialog->grab().save(QStringLiteral(TKX_SCREENS_PICTURES_DIR "/") + picture + ".png");
                shown.title = dialog->windowTitle();
                shown.filters = dialog->nameFilters();
                for (auto* button : dialog->findChildren<QAbstractButton*>())
                    if (button->isVisible()) shown.texts << button->text().remove('&');
                for (auto* label : dialog->findChildren<QLabel*>())
                    if (label->isVisible()) shown.texts << label->text().remove('&');
                shown.seen = true;
                dialog->reject();
            } else if (modal && ++tries > 600) {
                modal->close();  // not the dialog looked for: the test fails below, it does not hang
            }
        });
        look.start(50);
        view->addAllowedApplicationClicked();
        EXPECT_TRUE(tkxtest::spinUntil([&] { return shown.seen; }, 60s)) << "no dialog";
        return shown;
    };
    const struct {
        const char* locale;
        const char* picture;
        QString title, filter;
        QStringList texts;
    } cases[] = {
        {"ru_RU",
         "ru-split-tunnel-file-dialog",
         QString::fromUtf8("Выберите приложение"),
         QString::fromUtf8("Исполняемые файлы (*.exe)"),
         {QString::fromUtf8("Открыть"), QString::fromUtf8("Отмена"), QString::fromUtf8("Типы файлов:")}},
        {"en_US",
         "split-tunnel-file-dialog",
         "Select an application",
         "Executable files (*.exe)",
         {"Open", "Cancel", "Files of type:"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        app.setLocale(c.locale);
        const Shown shown = openDialog(c.picture);
        EXPECT_TRUE(shown.pictured);
        EXPECT_EQ(shown.title.toStdString(), c.title.toStdString());
        EXPECT_EQ(shown.filters.join(" | ").toStdString(), c.filter.toStdString());
        for (const QString& text : c.texts)
            EXPECT_TRUE(shown.texts.contains(text)) << shown.texts.join(" | ").toStdString();
        ASSERT_FALSE(shown.path.isEmpty()) << "no file listed";
        EXPECT_EQ(shown.date.toStdString(),
                  QLocale(c.locale).toString(QFileInfo(shown.path).lastModified(), QLocale::ShortFormat).toStdString())
            << shown.path.toStdString();
        EXPECT_GE(shown.dateWidth, shown.dateNeeds) << "the date column is cut";
        EXPECT_TRUE(shown.dateInView) << "the date column runs past the list";
    }
    EXPECT_EQ(view->allowedModel()->rowCount(), 3) << "cancelled: nothing added";
}

TEST_F(SplitTunnelTest, RemovingACheckedAddedRowTakesItOutOfBothLists) {
    app.settingsRepository->setAllowedApps({ownExe, "C:/Apps/Zeta"});
    app.settingsRepository->setUserAllowedApps({ownExe});
    open();
    ApplicationsModel* allowed = view->allowedModel();
    allowed->setData(allowed->index(rowOf(allowed, "Own Tool"), 0), true, ApplicationsModel::RemovedRole);
    EXPECT_EQ(rowOf(allowed, "Own Tool"), -1);
    EXPECT_TRUE(app.settingsRepository->userAllowedApps().empty());
    EXPECT_EQ(app.settingsRepository->allowedApps(), std::vector<std::string>({"C:/Apps/Zeta"}));
    EXPECT_TRUE(reapplied(1));
}

}  // namespace
}  // namespace screenstest
