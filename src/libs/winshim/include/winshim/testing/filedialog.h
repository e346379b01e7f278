// Test control of the file dialog: an answerer that stands in for the user, and what the
// dialog was last asked.
#pragma once

#include <QString>
#include <functional>

namespace winshim::testing {

struct FileDialogRequest {
    QString caption;
    QString folder;
    QString filter;
};

// Every dialog asked for from now on is answered with the answerer's text (empty: cancelled)
// where the real one would open, once the event loop runs again; an empty function brings the
// real dialog back for the dialogs asked for after it.
void answerFileDialogs(std::function<QString(const FileDialogRequest&)> answerer);
// How many dialogs were asked for, and the last request.
int fileDialogsOpened();
FileDialogRequest lastFileDialog();

}  // namespace winshim::testing
