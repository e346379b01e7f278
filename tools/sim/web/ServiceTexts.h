// The simulated service's own texts, in English and Russian: its "translations" reply (the
// languages it offers and, per language, the about, support and route-split texts). Kept apart
// from the other fixtures so that the pages' tests can show the service's texts without the
// simulator's keys and pictures.
#pragma once

#include <nlohmann/json.hpp>

namespace websim {

// {"langs": {...}, "translations": {"en": {...}, "ru": {...}}}
nlohmann::json serviceTranslations();

}  // namespace websim
