// A fresh private folder (mode 0700) for one test, removed with everything in it
// when the object goes away.
#pragma once

#include <QString>
#include <string>

namespace tkxtest {

class TempDir {
 public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string path() const { return path_; }
    // The path of `name` inside the folder; the file is not created.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    QString qpath() const { return QString::fromStdString(path_); }

 private:
    std::string path_;
};

}  // namespace tkxtest
