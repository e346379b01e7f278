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

// Every dialog opened from now on returns the answerer's text at once (empty: cancelled);
// an empty function brings the real dialog back.
void answerFileDialogs(std::function<QString(const FileDialogRequest&)> answerer);
// How many dialogs were opened, and the last request.
int fileDialogsOpened();
FileDialogRequest lastFileDialog();

}  // namespace winshim::testing
