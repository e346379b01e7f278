#include "winshim/filedialog.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QTreeView>
#include <QWindow>
#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "winshim/testing/filedialog.h"

namespace {

std::mutex mutex;
std::function<QString(const winshim::testing::FileDialogRequest&)> answerer;
int opened = 0;
winshim::testing::FileDialogRequest last;

// The columns of the file list that the file model writes in the system's locale: the size
// and the date of the last change.
constexpr int kSizeColumn = 1;
constexpr int kDateColumn = 3;

// The dialog's file list with the size and the date written in the dialog's own locale.
class LocaleColumns : public QIdentityProxyModel {
 public:
    LocaleColumns(const QLocale& locale, QObject* parent) : QIdentityProxyModel(parent), locale(locale) {}

    QVariant data(const QModelIndex& index, int role) const override {
        auto* files = qobject_cast<QFileSystemModel*>(sourceModel());
        if (!files || role != Qt::DisplayRole || (index.column() != kSizeColumn && index.column() != kDateColumn))
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        if (index.column() == kDateColumn) return locale.toString(files->lastModified(source), QLocale::ShortFormat);
        if (files->isDir(source)) return QIdentityProxyModel::data(index, role);
        return locale.formattedDataSize(files->size(source));
    }

 private:
    QLocale locale;
};

// The width the date column needs: its heading, and a date of the longest form. The dialog sizes
// it for an English date of its own.
int dateColumnWidth(const QTreeView& list, const QLocale& locale) {
    const QFontMetrics metrics(list.font());
    const QString longest = locale.toString(QDateTime(QDate(2000, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat);
    const int margins = 2 * metrics.horizontalAdvance(QLatin1Char('M'));
    return std::max(list.header()->sectionSizeHint(kDateColumn), metrics.horizontalAdvance(longest) + margins);
}

// Once the dialog is shown: the list's columns in view, the date column whole. The room comes from
// the name column, which the dialog makes very wide, down to a third of the list; the rest
// widens the dialog.
void fitColumns(QFileDialog& dialog, const QLocale& locale) {
    auto* list = dialog.findChild<QTreeView*>();
    if (!list) return;
    QHeaderView* header = list->header();
    const int date = std::max(header->sectionSize(kDateColumn), dateColumnWidth(*list, locale));
    int needed = date;
    for (int column = 0; column < kDateColumn; ++column)
        if (!header->isSectionHidden(column)) needed += header->sectionSize(column);
    // The list fills in after the dialog shows: room for its scroll bar too.
    const int room = list->viewport()->width() - list->verticalScrollBar()->sizeHint().width();
    const int overflow = needed - room;
    if (overflow > 0) {
        const int spare = std::max(0, header->sectionSize(0) - room / 3);
        const int fromName = std::min(overflow, spare);
        header->resizeSection(0, header->sectionSize(0) - fromName);
        if (overflow > fromName) dialog.resize(dialog.width() + overflow - fromName, dialog.height());
    }
    header->resizeSection(kDateColumn, date);
}

}  // namespace

namespace winshim::dialogs {

namespace {

// Qt's own dialog, which can be given a locale of its own (a desktop's native one cannot), shown
// without a loop of its own; it deletes itself once answered, or once its asker is gone.
void showDialog(const winshim::testing::FileDialogRequest& request, const QLocale& locale, QObject* owner,
                QPointer<QWindow> over, std::function<void(const QString&)> chosen) {
    auto* dialog = new QFileDialog(nullptr, request.caption, QString(), request.filter);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLocale(locale);
    dialog->setProxyModel(new LocaleColumns(locale, dialog));
    dialog->setDirectory(request.folder);
    dialog->setWindowModality(Qt::ApplicationModal);
    // The window the user asked from gets the keyboard back: with the dialog gone, no window
    // of the program would have it.
    const auto giveBack = [over] {
        if (over && over->isVisible()) over->requestActivate();
    };
    const QPointer<QObject> asker(owner);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, asker, giveBack, chosen](int result) {
        const QStringList files = dialog->selectedFiles();
        const QString path = result == QDialog::Accepted && !files.isEmpty() ? files.first() : QString();
        dialog->hide();
        dialog->deleteLater();
        giveBack();
        if (asker) chosen(path);
    });
    // Gone with its asker, unanswered: this runs in the asker's destructor, never inside the
    // dialog's own code, so the dialog goes at once.
    QObject::connect(owner, &QObject::destroyed, dialog, [dialog, giveBack] {
        delete dialog;
        giveBack();
    });
    dialog->show();
    QTimer::singleShot(0, dialog, [dialog, locale] { fitColumns(*dialog, locale); });
}

}  // namespace

void openFileName(const QString& caption, const QString& folder, const QString& filter, const QLocale& locale,
                  QObject* owner, std::function<void(const QString& path)> chosen) {
    if (!owner) throw std::invalid_argument("the file dialog needs the object that asks for it");
    const winshim::testing::FileDialogRequest request{caption, folder, filter};
    std::function<QString(const winshim::testing::FileDialogRequest&)> answer;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++opened;
        last = request;
        answer = answerer;
    }
    const QPointer<QWindow> over(QGuiApplication::focusWindow());
    // After the caller's handler has returned; with the owner as the context, not at all once
    // it is gone.
    QTimer::singleShot(0, owner, [request, locale, owner, over, answer, chosen = std::move(chosen)] {
        if (answer) {
            chosen(answer(request));
            return;
        }
        showDialog(request, locale, owner, over, chosen);
    });
}

}  // namespace winshim::dialogs

namespace winshim::testing {

void answerFileDialogs(std::function<QString(const FileDialogRequest&)> a) {
    std::lock_guard<std::mutex> lock(mutex);
    answerer = std::move(a);
}

int fileDialogsOpened() {
    std::lock_guard<std::mutex> lock(mutex);
    return opened;
}

FileDialogRequest lastFileDialog() {
    std::lock_guard<std::mutex> lock(mutex);
    return last;
}

}  // namespace winshim::testing
