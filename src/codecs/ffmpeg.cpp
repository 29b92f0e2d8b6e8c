#include "codecs/ffmpeg.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace kord::codecs {

namespace {

struct Library {
    const char* soname;
    void* handle = nullptr;
};

// The libraries stay loaded for the life of the process: streams and the
// codec list hold pointers into them.
const Ffmpeg* load() {
    static Ffmpeg f;
    // libavutil first: the others need it, and a missing one is named as such.
    Library avutil{"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR)};
    Library swresample{"libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR)};
    Library avcodec{"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR)};
    std::string why;
    for (Library* l : {&avutil, &swresample, &avcodec})
        if (why.empty() && !(l->handle = dlopen(l->soname, RTLD_NOW | RTLD_LOCAL))) why = dlerror();
#define KORD_FFMPEG_LOAD(library, name)                                                              \
    if (why.empty() && !(f.name = reinterpret_cast<decltype(f.name)>(dlsym(library.handle, #name)))) \
        why = std::string(library.soname) + " has no " #name;
    KORD_FFMPEG_FUNCTIONS(KORD_FFMPEG_LOAD)
#undef KORD_FFMPEG_LOAD
    if (!why.empty()) {
        std::fprintf(
            stderr,
            "KORD: the codec libraries cannot be loaded (%s): only PCM in its own format can be written\n",
            why.c_str());
        return nullptr;
    }
    return &f;
}

const FfmpegFiles* loadFiles() {
    static FfmpegFiles f;
    // Opened again by name: the loader hands back the handles of the libraries
    // already loaded, and adds libavformat.
    Library avutil{"libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR)};
    Library avcodec{"libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR)};
    Library avformat{"libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR)};
    std::string why;
    for (Library* l : {&avutil, &avcodec, &avformat})
        if (why.empty() && !(l->handle = dlopen(l->soname, RTLD_NOW | RTLD_LOCAL))) why = dlerror();
#define KORD_FFMPEG_LOAD(library, name)                                                              \
    if (why.empty() && !(f.name = reinterpret_cast<decltype(f.name)>(dlsym(library.handle, #name)))) \
        why = std::string(library.soname) + " has no " #name;
    KORD_FFMPEG_FILE_FUNCTIONS(KORD_FFMPEG_LOAD)
#undef KORD_FFMPEG_LOAD
    if (!why.empty()) {
        std::fprintf(stderr, "KORD: the container library cannot be loaded (%s): no FLAC or Opus file can be written\n",
                     why.c_str());
        return nullptr;
    }
    return &f;
}

}  // namespace

const Ffmpeg* ffmpeg() {
    static const Ffmpeg* const loaded = load();
    return loaded;
}

const FfmpegFiles* ffmpegFiles() {
    static const FfmpegFiles* const loaded = ffmpeg() ? loadFiles() : nullptr;
    return loaded;
}

}  // namespace kord::codecs
