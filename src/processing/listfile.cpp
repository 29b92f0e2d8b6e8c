/*
 * Reads and writes the queue's list files: loadList splits a file into its non-empty lines,
 * stripping one trailing CR from each, and saveList joins the lines with "\n" and hands the whole
 * text to writeFileAtomically.
 */
#include "processing/listfile.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/atomicfile.h"

namespace kord {

bool loadList(const std::string& path, std::vector<std::string>& out) {
    out.clear();
    std::error_code ec;
    // A failing existence check throws rather than counting as an absent file; only a clean "does
    // not exist" returns false.
    if (!std::filesystem::exists(path, ec)) {
        if (ec) throw std::system_error(ec, "Can not read " + path);
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Can not read " + path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(std::move(line));
    }
    if (in.bad()) throw std::runtime_error("Can not read " + path);
    return true;
}

void saveList(const std::string& path, const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) {
        text += l;
        text += '\n';
    }
    writeFileAtomically(path, text);
}

}  // namespace kord
