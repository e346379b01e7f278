/*
 * Puts text on the system clipboard, replacing its contents; needs a living QGuiApplication.
 */
#include "ui/ClipboardProxy.h"

#include <QClipboard>
#include <QGuiApplication>

ClipboardProxy::ClipboardProxy(QObject* parent) : QObject(parent) {}

void ClipboardProxy::setText(const QString& text) {
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}
