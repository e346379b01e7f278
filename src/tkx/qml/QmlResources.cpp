/*
 * Registers the tkx_qml resource collection from a function outside any namespace, as
 * Q_INIT_RESOURCE requires.
 */
#include "QmlResources.h"

#include <QtGlobal>

void initQmlResources() { Q_INIT_RESOURCE(tkx_qml); }
