// The reply of "translations": the languages the service knows and, per language code, the
// texts of the user interface that come from the service.
#pragma once

#include <string>
#include <unordered_map>

struct LanguageInfo {
    std::string emoji;
    std::string code;
    std::string name;
};

struct TranslationTexts {
    std::string about_text;
    std::string sharing_disabled;
    std::string sharing_enabled;
    std::string support_background;
    std::string support_popup;
    std::string subnet_split_main_switch;
    std::string subnet_split_main_tooltip;
};

struct TranslationsResponse {
    std::unordered_map<std::string, LanguageInfo> langs;
    std::unordered_map<std::string, TranslationTexts> translations;  // by language code ("en", "ru")
};
