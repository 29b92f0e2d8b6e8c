/*
 * Resolves a file named on the command line to the descriptor of a recording in the data folder,
 * then sets or clears its protection mark. A descriptor is taken directly when its path relative
 * to the resolved data folder is a valid protection key and it reads. An audio file is matched by
 * scanning every descriptor below the data folder. protectRecordings loads the settings, points
 * the named locks at the settings folder's locks folder, and reports each file's result, handling
 * the files to protect before those to unprotect.
 */
#include "app/protectcommand.h"

#include <filesystem>
#include <system_error>

#include "config/config.h"
#include "platform/namedlock.h"
#include "platform/paths.h"
#include "recording/kordfile.h"
#include "recording/kordtrust.h"
#include "recording/protectedlist.h"

namespace kord {

namespace fs = std::filesystem;

namespace {

bool isDescriptorName(const fs::path& p) { return p.extension() == ".kord"; }

// `p` with every link resolved; empty when it does not exist.
fs::path resolved(const fs::path& p) {
    std::error_code ec;
    // canonical fails on a missing path, and the error is turned into the empty path that callers
    // test.
    fs::path r = fs::canonical(p, ec);
    return ec ? fs::path() : r;
}

}  // namespace

std::string findRecordingDescriptor(const std::string& file, const std::string& datapath, std::string& why) {
    std::error_code ec;
    const fs::path realData = resolved(datapath);
    // The file is made absolute against the working folder before links are resolved, so a
    // relative name from the command line works.
    const fs::path given = resolved(fs::absolute(file, ec));
    if (given.empty() || !fs::is_regular_file(given, ec)) {
        why = "no such file";
        return "";
    }
    if (realData.empty()) {
        why = "the data folder " + datapath + " does not exist";
        return "";
    }
    std::string base = datapath;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    if (isDescriptorName(given)) {
        // The key is taken relative to the resolved folder, so a descriptor reached through a link
        // to the data folder still gets its key.
        const fs::path rel = given.lexically_relative(realData);
        const std::string key = rel.generic_string();
        if (!validProtectionKey(key)) {
            why = "not a descriptor of the data folder " + datapath;
            return "";
        }
        // The returned path uses the folder as given rather than the resolved one.
        const std::string desc = base + "/" + key;
        KORDdata d{};
        if (!readStoredDescriptor(desc, datapath, d, why)) {
            if (why.empty()) why = "the descriptor cannot be read";
            return "";
        }
        return desc;
    }
    // An audio file: the descriptor that names it. Names are compared first,
    // so only a descriptor naming a file of the same name is resolved.
    const std::string name = given.filename().string();
    // Folders that cannot be read are skipped; any other error ends the scan, and the result is
    // the "no recording" message.
    fs::recursive_directory_iterator it(realData, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Links are skipped, so only descriptors stored in the folder itself are read.
        if (!it->is_regular_file(ec) || it->is_symlink(ec) || !isDescriptorName(it->path())) continue;
        const std::string key = it->path().lexically_relative(realData).generic_string();
        if (!validProtectionKey(key)) continue;
        const std::string desc = base + "/" + key;
        KORDdata d{};
        std::string reason;
        if (!readStoredDescriptor(desc, datapath, d, reason)) continue;
        const std::string audio = filePath(d);
        if (audio.empty() || fileNameOf(audio) != name) continue;
        // Resolved paths are compared so that files of the same name in different folders are told
        // apart.
        if (resolved(audio) == given) return desc;
    }
    why = "no recording of the data folder " + datapath + " has this file";
    return "";
}

int protectRecordings(const std::vector<std::string>& protect, const std::vector<std::string>& unprotect,
                      std::FILE* out, std::FILE* err) {
    config c;
    loadconfig(c);
    setLockFolder(c.basepath + "locks");
    int code = 0;
    // A file that cannot be found keeps Failed, with the reason from findRecordingDescriptor. Any
    // failure sets the exit code to 1, but the remaining files are still tried.
    const auto mark = [&](const std::string& file, bool on) {
        std::string why;
        const std::string desc = findRecordingDescriptor(file, c.datapath, why);
        ProtectResult r = ProtectResult::Failed;
        if (!desc.empty()) r = setProtected(c.datapath, desc, on, why);
        switch (r) {
            case ProtectResult::Changed:
                std::fprintf(out, "%s: %s\n", on ? "protected" : "unprotected", file.c_str());
                break;
            case ProtectResult::Unchanged:
                std::fprintf(out, "%s: %s\n", on ? "already protected" : "was not protected", file.c_str());
                break;
            case ProtectResult::Failed:
                std::fprintf(err, "cannot %s %s: %s\n", on ? "protect" : "unprotect", file.c_str(),
                             why.c_str());
                code = 1;
                break;
        }
    };
    for (const std::string& f : protect) mark(f, true);
    // A file named in both lists ends unprotected, because unprotecting runs second.
    for (const std::string& f : unprotect) mark(f, false);
    return code;
}

}  // namespace kord
