// The receiver's client of the push services: registration from scratch
// (check-in, GCM registration, installation, FCM registration) and listening
// on the MCS connection with stored credentials. Both are cold observables.
#pragma once

#include "Credentials.h"
#include "IPersistentIdsStorage.h"

#include "rx/rx.h"

#include <memory>
#include <string>

class FirebaseMessaging {
 public:
    class Impl;

    // Generates the web-push keys; throws "firebase generateKeys failed, error : <code>".
    FirebaseMessaging();
    ~FirebaseMessaging();
    FirebaseMessaging(const FirebaseMessaging&) = delete;
    FirebaseMessaging& operator=(const FirebaseMessaging&) = delete;

    void setPersistentIdsStorage(std::shared_ptr<IPersistentIdsStorage> storage);

    // One Credentials, or the error of the first step that failed.
    rx::observable<Credentials> registerApp();
    // The text of every received push message, until an error ends the stream.
    rx::observable<std::string> listen(const Credentials& credentials);

 private:
    std::unique_ptr<Impl> impl;
};
