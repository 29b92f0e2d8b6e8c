#pragma once
// The update settings in the settings file: one <Update> element, optional
// (files of earlier versions have none and get the defaults). Internal to
// the settings file code.
#include <pugixml.hpp>

#include "config/config.h"

namespace kord {

// Reads what the element holds; a value that is missing keeps the default,
// one that is not acceptable is logged and keeps the default.
void readUpdateSettings(pugi::xml_node root, config& c);
void writeUpdateSettings(pugi::xml_node root, const config& c);

}  // namespace kord
