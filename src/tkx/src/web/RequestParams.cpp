/*
 * Collects name and value pairs for a request and renders them as a JSON object. The setters
 * return the object itself, so calls can be chained, and they all store through set(), which makes
 * the order of calls matter when a name repeats.
 */
#include "web/RequestParams.h"

#include "common/platform_name.h"
#include "web/WebExecuter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>

RequestParams::RequestParams(std::string token) { values_.emplace("token", std::move(token)); }

// A "lang" or other client field set before this call keeps its earlier value.
RequestParams& RequestParams::addClientInfo(const WebExecuter& executer) {
    set("platform", platformName());
    set("device_id", QSysInfo::machineUniqueId().toStdString());
    set("build", kClientBuild);
    set("subdomain", executer.lookupLabel());
    set("lang", executer.localeName());
    return *this;
}

RequestParams& RequestParams::setEmail(std::string email) { return set("email", std::move(email)); }

RequestParams& RequestParams::setPassword(std::string password) { return set("password", std::move(password)); }

RequestParams& RequestParams::set(std::string name, std::string value) {
    // emplace leaves an existing entry alone, so a second value for the same name is dropped.
    values_.emplace(std::move(name), std::move(value));
    return *this;
}

std::string RequestParams::toJson() const {
    QJsonObject object;
    // The map's iteration order is arbitrary but doesn't show, as QJsonObject keeps its keys
    // sorted.
    for (const auto& [name, value] : values_)
        object.insert(QString::fromStdString(name), QString::fromStdString(value));
    return QJsonDocument(object).toJson().toStdString();
}
