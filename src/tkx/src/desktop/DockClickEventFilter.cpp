/*
 * Defers to QObject's own filter, which returns false and stops nothing.
 */
#include "desktop/DockClickEventFilter.h"

DockClickEventFilter::DockClickEventFilter(QObject* parent) : QObject(parent) {}

bool DockClickEventFilter::eventFilter(QObject* watched, QEvent* event) { return QObject::eventFilter(watched, event); }
