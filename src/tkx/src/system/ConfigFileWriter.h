// Creates a file for a tunnel configuration in the first user folder that accepts it (local
// data, temporary, cache, generic data), with numbered names when none takes the plain name.
// The file holds private keys: it is created readable by its owner only, never through a
// symbolic link, and never in a folder that other users may write to.
#pragma once

#include <QFile>
#include <memory>
#include <string>

class ConfigFileWriter {
 public:
    // Throws std::runtime_error "Cannot open config file for writing: ..." when no candidate opens.
    explicit ConfigFileWriter(const std::string& fileName);
    ~ConfigFileWriter();
    ConfigFileWriter(const ConfigFileWriter&) = delete;
    ConfigFileWriter& operator=(const ConfigFileWriter&) = delete;

    // Throws std::runtime_error when not every byte reached the file.
    void write(const std::string& text);
    // Throws std::runtime_error when the data could not be flushed.
    void close();
    // The absolute path of the file actually opened (which may differ from the requested name).
    std::string filePath() const;

 private:
    std::unique_ptr<QFile> file_;
    QString path_;  // absolute, as opened (a QFile opened on a descriptor forgets its name)
};
