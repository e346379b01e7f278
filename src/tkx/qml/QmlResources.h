// The pages' resources (QML, pictures, font) are compiled into a static library, whose resource
// registration a program must ask for once before it loads "qrc:/main.qml".
#pragma once

void initQmlResources();
