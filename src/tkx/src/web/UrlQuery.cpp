/*
 * Adds an item to a link's query by taking the URL apart with Qt and putting it together again.
 */
#include "web/UrlQuery.h"

#include <QUrl>
#include <QUrlQuery>

std::string appendQueryItem(const std::string& url, const std::string& name, const std::string& value) {
    QUrl u(QString::fromStdString(url), QUrl::TolerantMode);
    QString fragment;
    if (u.hasFragment()) {
        fragment = u.fragment(QUrl::PrettyDecoded);
        u = u.adjusted(QUrl::RemoveFragment);
    }
    QUrlQuery query(u);
    query.addQueryItem(QString::fromStdString(name), QString::fromStdString(value));
    u.setQuery(query);
    QString text = u.toString(QUrl::PrettyDecoded | QUrl::RemoveFragment);
    if (!fragment.isEmpty()) text += "#" + fragment;
    return text.toStdString();
}

std::string appendThemeQuery(const std::string& url, int theme) {
    if (theme == 1) return appendQueryItem(url, "theme", "light");
    if (theme == 2) return appendQueryItem(url, "theme", "dark");
    return url;
}
