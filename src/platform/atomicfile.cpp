/*
 * Opens the target's folder below `roots`, then begins, writes and commits a ReplacementFile
 * there, in that order; the first step that reports a nonzero error number throws a
 * std::system_error carrying that number and naming the temporary or the target path.
 */
#include "platform/atomicfile.h"

#include <system_error>

#include "platform/folderfd.h"
#include "platform/paths.h"

namespace kord {

namespace {
[[noreturn]] void fail(int err, const std::string& what) {
    throw std::system_error(err, std::generic_category(), what);
}
}  // namespace

void writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes, mode_t mode,
                         const std::vector<std::string>& roots) {
    // Used here only in error messages; the name the replacement file takes on disk is chosen by
    // ReplacementFile.
    const std::string tmp = path + ".tmp";
    int err = 0;
    UniqueFd dir = openFolderBelow(folderOf(path), roots, false, err);
    if (!dir) fail(err, "Cannot create " + tmp);
    ReplacementFile file;
    if (err = file.begin(std::move(dir), fileNameOf(path), mode); err != 0) fail(err, "Cannot create " + tmp);
    if (err = file.write(bytes.data(), bytes.size()); err != 0) fail(err, "Cannot write " + tmp);
    if (err = file.commit(); err != 0) fail(err, "Cannot replace " + path);
}

void writeFileAtomically(const std::string& path, std::string_view text, mode_t mode,
                         const std::vector<std::string>& roots) {
    writeFileAtomically(path,
                        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                        mode, roots);
}

}  // namespace kord
