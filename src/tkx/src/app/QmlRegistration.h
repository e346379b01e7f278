// The QML module the pages import, "com.talvex" 1.0: the application object as the singleton
// TkxApp and the native types the pages create (the palette, the clipboard, the pages' views).
#pragma once

class TKXApplication;

inline constexpr char kQmlModule[] = "com.talvex";

// Registers the module's names, in the order of the table in the source file.
void registerQmlTypes(TKXApplication* application);
