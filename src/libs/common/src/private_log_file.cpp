/*
 * Creates a rotating log sink and sets owner-only modes on its folder and files. Rotated files
 * left by earlier runs are handled before the sink exists, the live file each time the sink opens
 * it. File system errors come back as false instead of exceptions.
 */
#include "common/private_log_file.h"

#include <spdlog/sinks/rotating_file_sink.h>

#include <filesystem>
#include <system_error>

namespace private_log_file {

namespace {

namespace fs = std::filesystem;

bool setMode(const fs::path& path, fs::perms mode) {
    std::error_code error;
    // replace drops every permission bit not in mode, instead of adding to those present.
    fs::permissions(path, mode, fs::perm_options::replace, error);
    return !error;
}

}  // namespace

bool makeFolder(const spdlog::filename_t& folder) {
    std::error_code error;
    fs::create_directories(fs::path(folder), error);
    if (error || !fs::is_directory(fs::path(folder), error)) return false;
    return setMode(folder, fs::perms::owner_all);
}

// A missing path is not a regular file, so unused rotation slots are simply passed over.
bool restrictFile(const spdlog::filename_t& path) {
    std::error_code error;
    if (!fs::is_regular_file(fs::path(path), error)) return false;
    return setMode(path, fs::perms::owner_read | fs::perms::owner_write);
}

std::shared_ptr<spdlog::sinks::sink> rotatingSink(const spdlog::filename_t& path, std::size_t maxFileSize,
                                                  std::size_t maxFiles) {
    makeFolder(fs::path(path).parent_path().native());
    // The folder is the owner's already; the files follow, rotated ones of earlier runs too.
    for (std::size_t index = 1; index <= maxFiles; ++index)
        restrictFile(spdlog::sinks::rotating_file_sink_mt::calc_filename(path, index));
    spdlog::file_event_handlers handlers;
    // Rotation opens a fresh file, so the mode has to be set on every open.
    handlers.after_open = [](const spdlog::filename_t& opened, std::FILE*) { restrictFile(opened); };
    return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(path, maxFileSize, maxFiles, false, handlers);
}

}  // namespace private_log_file
