// Whether another copy of this program already runs: the first copy holds a lock file
// named after the program's path until it ends (a crashed holder does not count).
#pragma once

#include <memory>

#include <QLockFile>
#include <QString>

class SingleInstance {
public:
    // The id names the lock; by default the program's own file path.
    explicit SingleInstance(const QString& id = QString());
    bool isRunning() const { return !owner_; }

private:
    std::unique_ptr<QLockFile> lock_;
    bool owner_ = false;
};
