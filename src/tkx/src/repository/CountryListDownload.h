// One country's address-list download: started when the configuration announces a stamp
// other than the one stored with the last successful download, retried after a failure,
// cancelled at sign-out. Lives on the GUI thread; its outcomes are delivered there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QTimer>

#include "repository/GeoResponse.h"
#include "rx/rx.h"

class CountryListDownload : public std::enable_shared_from_this<CountryListDownload> {
 public:
    struct Hooks {
        std::function<std::uint64_t()> storedStamp;
        std::function<void(std::uint64_t)> storeStamp;
        std::function<rx::observable<GeoResponse>()> fetch;  // web, stored in the cache
        std::function<void()> downloaded;                    // after each success
    };

    // Outcomes are handled on `mainThread`, the GUI thread.
    CountryListDownload(std::string endpoint, Hooks hooks, std::chrono::milliseconds retryInterval,
                        rx::coordination mainThread);
    ~CountryListDownload();

    // Starts a download when allowed, the stamp is new and none is running.
    void check(bool allowed, std::uint64_t stamp);
    // Cancels a running download and a pending retry, then downloads `stamp`.
    void download(std::uint64_t stamp);
    // Cancels both.
    void stop();
    bool active() const { return current_.is_subscribed(); }

 private:
    void succeeded(std::uint64_t stamp);
    void failed(rx::error_ptr error, std::uint64_t stamp);

    std::string endpoint_;
    Hooks hooks_;
    const rx::coordination mainThread_;
    QTimer retryTimer_;
    QMetaObject::Connection retryConnection_;
    rx::composite_subscription current_;
};
