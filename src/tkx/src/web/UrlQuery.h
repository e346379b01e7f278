// Links to the service's web pages: one more query item, or the user's colour theme.
#pragma once

#include <string>

// Adds name=value at the end of the URL's query, before any fragment.
std::string appendQueryItem(const std::string& url, const std::string& name, const std::string& value);

// Adds "theme" = "light" (theme index 1) or "dark" (2), the settings' theme index; any
// other index returns the URL.
std::string appendThemeQuery(const std::string& url, int themeIndex);
