#pragma once
// The Alarms and Metrics elements of the settings file:
//   <Alarms SilenceSeconds="300" SilenceDbfs="-60" ClipSeconds="2" DiskFreeMB="2048" Command="" Webhook=""/>
//   <Metrics Listen=""/>
// A value that cannot be (not a number, out of range, a webhook that is not
// an http or https address) is logged and its default kept; the other
// values of the element are still read.
#include <pugixml.hpp>

#include <string>

#include "config/config.h"

namespace kord {

void readAlarmSettings(pugi::xml_node root, config& c);
void writeAlarmSettings(pugi::xml_node root, const config& c);

// An address the webhook may have: http or https, no white space or control bytes.
bool acceptableWebhook(const std::string& url);
// "address:port" as --metrics-listen takes it (the check is of its form only).
bool acceptableListen(const std::string& addrPort);

}  // namespace kord
