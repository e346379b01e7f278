// Log files that only their owner can read: they hold the e-mail, the endpoints and what the
// program was told, so each log's folder is the owner's alone (0700) and so is every file the
// log writes (0600), also when they were made earlier with wider modes.
#pragma once

#include <spdlog/common.h>
#include <spdlog/sinks/sink.h>

#include <cstddef>
#include <memory>
#include <string>

namespace private_log_file {

// Makes the folder (and its missing parents) and keeps it to its owner, tightening what
// exists. False when that cannot be done.
bool makeFolder(const spdlog::filename_t& folder);

// Keeps an existing file to its owner. False when that cannot be done (also when it is absent).
bool restrictFile(const spdlog::filename_t& path);

// A rotating file sink on `path` (rotated when a file would pass `maxFileSize`, `maxFiles`
// kept besides it) whose folder is made owner-only first and whose files are owner-only from
// the moment the sink opens them, the files left by earlier runs included. Throws what
// spdlog's own sink throws when the file cannot be opened.
std::shared_ptr<spdlog::sinks::sink> rotatingSink(const spdlog::filename_t& path, std::size_t maxFileSize,
                                                  std::size_t maxFiles);

}  // namespace private_log_file
