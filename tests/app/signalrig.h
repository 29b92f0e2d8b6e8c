#pragma once
// The settings and card of a recorder run end to end on the signal driver:
// two manual channels on a two-input card of counting ramps at 48000 Hz,
// each recording into <root>/rec/<name>.
#include <filesystem>
#include <string>

#include "config/config.h"
#include "testsupport.h"

namespace kord::test {

inline void writeTwoRampChannels(const std::string& root, const char* first, const char* second, bool autostart) {
    config c;
    loadconfig(c);
    c.samplerate = 6;
    pcmformat(48000, 1, 16, c.format);
    c.autostart = autostart;
    c.chcount = 2;
    for (int i = 0; i < 2; ++i) {
        c.channels[i].name = i == 0 ? first : second;
        c.channels[i].card = 0;
        c.channels[i].chnum = i;
        c.channels[i].mode = 1;
        c.channels[i].folder = root + "/rec/" + c.channels[i].name;
    }
    saveconfig(c);
    std::filesystem::create_directories(root + "/drivers");
    writeText(root + "/drivers/signal.driver",
              "name = KORD Signal\nclsid = {4B4F5244-5349-474E-414C-000000000001}\n"
              "library = " KORD_DRIVER_DIR
              "/libkord_asio_signal.so\n"
              "inputs = 2\nrate = 48000\nbuffersize = 512\nsampletype = Int32LSB\n"
              "input.1 = ramp\ninput.2 = ramp\n");
}

}  // namespace kord::test
