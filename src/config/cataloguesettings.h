#pragma once
// The catalogue settings in the settings file: one optional
// <Catalogue Connection="" Recorder="" OutboxMB="64"/> element (files of earlier versions
// have none: no catalogue). Internal to the settings file code.
#include <pugixml.hpp>

#include "config/config.h"

namespace kord {

// A value with a control character, or longer than 4096 bytes, is logged
// (without the connection string, which may hold a password) and ignored.
void readCatalogueSettings(pugi::xml_node root, config& c);
void writeCatalogueSettings(pugi::xml_node root, const config& c);

}  // namespace kord
