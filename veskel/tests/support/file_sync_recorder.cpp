// Preloaded into the engine's helper process by the system proxy tests: appends every fsync and rename the process
// makes, in order, to the file named by FILE_SYNC_RECORD ("fsync PATH", "rename FROM TO"), so a test can see what
// was on disk before the desktop settings changed. GLib's keyfile settings backend writes through rename too.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void record(const std::string& line) {
    const char* path = std::getenv("FILE_SYNC_RECORD");
    if (path == nullptr) {
        return;
    }
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        std::string text = line + "\n";
        (void)!::write(fd, text.data(), text.size()); // one write with O_APPEND: lines of threads never mix
        ::close(fd);
    }
}

std::string pathOf(int fd) {
    char target[4096];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
    return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : "?";
}

template <typename Function> Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    int result = real(fd);
    record("fsync " + pathOf(fd));
    return result;
}

__attribute__((visibility("default"))) int rename(const char* from, const char* to) {
    static auto real = next<int (*)(const char*, const char*)>("rename");
    int result = real(from, to);
    record(std::string("rename ") + from + " " + to);
    return result;
}

} // extern "C"
