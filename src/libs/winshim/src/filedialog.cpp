#include "winshim/filedialog.h"

#include <QFileDialog>
#include <mutex>

#include "winshim/testing/filedialog.h"

namespace {

std::mutex mutex;
std::function<QString(const winshim::testing::FileDialogRequest&)> answerer;
int opened = 0;
winshim::testing::FileDialogRequest last;

}  // namespace

namespace winshim::dialogs {

QString openFileName(const QString& caption, const QString& folder, const QString& filter) {
    std::function<QString(const winshim::testing::FileDialogRequest&)> answer;
    {
        std::lock_guard<std::mutex> lock(mutex);
        ++opened;
        last = {caption, folder, filter};
        answer = answerer;
    }
    if (answer) return answer({caption, folder, filter});
    return QFileDialog::getOpenFileName(nullptr, caption, folder, filter);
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
