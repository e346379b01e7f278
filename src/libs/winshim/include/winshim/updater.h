// The update library's calls: configure an appcast (an RSS feed of builds), the program's
// details, the key that signs the installers, the callbacks, and check for a newer build
// in the background or at the user's request, automatically once per interval.
//
// Here a check fetches the appcast over the system's HTTP client (common/requests.h) on
// a thread of the library's own, trusting what the system trusts: the certificates of the PEM
// file WINSHIM_TRUSTED_ROOTS names, the emulated machine's own roots (a demo's or a test's CA),
// else the process's CA bundle or the system's store. It picks the newest build the feed lists, asks the
// program's comparator (through the provider callback) whether it is newer than the
// running version, and reports the outcome in the log and to tests
// (winshim/testing/updater.h). It never downloads or runs an installer. A check started
// with the user interface shows its outcome in a small window (a newer build with its
// version, no newer build, or the failure) and reports the end of the update (the
// did-finish callback) when it is over; failures go to the error callback.
#pragma once

#include <string>

using win_sparkle_error_callback_t = void (*)();
using win_sparkle_can_shutdown_callback_t = int (*)();
using win_sparkle_shutdown_request_callback_t = void (*)();
using win_sparkle_did_finish_update_callback_t = void (*)();
// Answers -1, 0 or 1 as `first` (the running version) is older than, equal to or newer
// than `second` (the feed's version).
using win_sparkle_version_comparator_t = int (*)(const std::string& first, const std::string& second);
using win_sparkle_version_comparator_provider_t = win_sparkle_version_comparator_t (*)();

// The library's own comparison: dotted numbers compared as numbers, a missing part as 0.
int DefaultVersionComparator(const std::string& first, const std::string& second);

void win_sparkle_set_appcast_url(const char* url);
void win_sparkle_set_update_check_interval(int seconds);
void win_sparkle_set_app_details(const wchar_t* companyName, const wchar_t* appName, const wchar_t* appVersion);
// 1 when the text is a public key in PEM form, else 0 (the key is then not kept).
int win_sparkle_set_dsa_pub_pem(const char* dsaPubPem);
void win_sparkle_set_automatic_check_for_updates(int state);
void win_sparkle_set_error_callback(win_sparkle_error_callback_t callback);
void win_sparkle_set_can_shutdown_callback(win_sparkle_can_shutdown_callback_t callback);
void win_sparkle_set_shutdown_request_callback(win_sparkle_shutdown_request_callback_t callback);
void win_sparkle_set_lang(const char* lang);
void win_sparkle_set_version_comparator_provider_callback(win_sparkle_version_comparator_provider_t callback);
void win_sparkle_set_did_finish_update_callback(win_sparkle_did_finish_update_callback_t callback);

// Starts the library with the settings made so far (automatic checks included).
void win_sparkle_init();
// Stops it: ends the automatic checks and waits for a check in progress to give up.
void win_sparkle_cleanup();
void win_sparkle_check_update_with_ui();
void win_sparkle_check_update_without_ui();
