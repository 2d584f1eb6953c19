// GNOME's proxy settings (org.gnome.system.proxy and its http, https and socks children) through GSettings. Each
// key is saved as the user's own value or as "default", so restoring resets keys the user never set.
#include "system/system_proxy_backend.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <memory>

#include <gio/gio.h>

namespace veskel::desktop {

namespace {

// The GIO functions used here, named without their "g_" prefix.
#define VESKEL_GIO_FUNCTIONS(F)                                                                                        \
    F(error_free)                                                                                                      \
    F(free)                                                                                                            \
    F(object_unref)                                                                                                    \
    F(settings_get_user_value)                                                                                         \
    F(settings_new_full)                                                                                               \
    F(settings_reset)                                                                                                  \
    F(settings_schema_get_key)                                                                                         \
    F(settings_schema_has_key)                                                                                         \
    F(settings_schema_key_get_value_type)                                                                              \
    F(settings_schema_key_unref)                                                                                       \
    F(settings_schema_source_get_default)                                                                              \
    F(settings_schema_source_lookup)                                                                                   \
    F(settings_schema_unref)                                                                                           \
    F(settings_set_value)                                                                                              \
    F(settings_sync)                                                                                                   \
    F(variant_new_int32)                                                                                               \
    F(variant_new_string)                                                                                              \
    F(variant_new_strv)                                                                                                \
    F(variant_parse)                                                                                                   \
    F(variant_print)                                                                                                   \
    F(variant_ref_sink)                                                                                                \
    F(variant_unref)

// One pointer per listed function. Each is typed as a pointer to the real g_ function declared in
// gio.h, so calls through it are type-checked as if made directly; all start null.
struct GioApi {
#define VESKEL_GIO_MEMBER(name) decltype(&::g_##name) name = nullptr;
    VESKEL_GIO_FUNCTIONS(VESKEL_GIO_MEMBER)
#undef VESKEL_GIO_MEMBER
};

// Opens GIO and binds every listed symbol. The result is all or nothing: a library lacking any one
// function counts as no GIO, so a half-filled table is never handed out. The handle is never
// closed, which keeps the bound pointers valid for the life of the process.
const GioApi* loadGio() {
    void* library = dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return nullptr;
    }
    // Static so the returned pointer outlives the call; gio() calls this only once.
    static GioApi api;
    bool complete = true;
#define VESKEL_GIO_BIND(name)                                                                                          \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(library, "g_" #name));                                       \
    complete = complete && api.name != nullptr;
    // Expands to one dlsym per function. `complete` turns false at the first missing one, but the
    // rest are still looked up.
    VESKEL_GIO_FUNCTIONS(VESKEL_GIO_BIND)
#undef VESKEL_GIO_BIND
    return complete ? &api : nullptr;
}

// GIO, with GObject and what they need, is loaded when the settings are first touched rather than with the engine:
// on this platform the system proxy is opt-in, and loading them would cost every start a megabyte and milliseconds.
// Null when the system has no GIO.
const GioApi* gio() {
    // Initialised once, on the first call from any thread. A failed load stays null for good and
    // is never retried.
    static const GioApi* api = loadGio();
    return api;
}

// Guard for the public functions: it fills `error` and returns false when GIO is absent, so every
// later gio()-> call there can rely on a non-null table.
bool gioLoaded(std::string& error) {
    if (gio() == nullptr) {
        error = "GIO (libgio-2.0.so.0) cannot be loaded";
        return false;
    }
    return true;
}

constexpr const char* proxySchema = "org.gnome.system.proxy";
// Saved values are tagged: "user " followed by the printed value when the user set the key, or
// just "default" when not. parseSaved reads this form, readProxySettings writes it and
// pointsAtAnEngine compares it.
constexpr std::string_view userPrefix = "user ";
constexpr std::string_view defaultValue = "default";

struct Key {
    const char* schema;
    const char* name;
};
// The eight keys that are saved, checked and restored. hasProxySettings, readProxySettings,
// checkProxySettings and noProxySettings all walk this list in this order. Saved names are "schema
// key", e.g. "org.gnome.system.proxy.http port".
constexpr Key changedKeys[] = {
    {"org.gnome.system.proxy", "mode"},       {"org.gnome.system.proxy", "ignore-hosts"},
    {"org.gnome.system.proxy.http", "host"},  {"org.gnome.system.proxy.http", "port"},
    {"org.gnome.system.proxy.https", "host"}, {"org.gnome.system.proxy.https", "port"},
    {"org.gnome.system.proxy.socks", "host"}, {"org.gnome.system.proxy.socks", "port"},
};

// Loopback and private addresses never go through the proxy.
constexpr const char* bypassed[] = {"localhost",      "127.0.0.0/8",    "::1",      "10.0.0.0/8", "172.16.0.0/12",
                                    "192.168.0.0/16", "169.254.0.0/16", "fc00::/7", "fe80::/10"};

// Deleter that gives each GLib type its matching release call, so Owned<T> frees with the right
// function. It goes through gio(), so it is only reached after GIO has loaded.
struct Unref {
    void operator()(GSettings* settings) const { gio()->object_unref(settings); }
    void operator()(GSettingsSchema* schema) const { gio()->settings_schema_unref(schema); }
    void operator()(GSettingsSchemaKey* key) const { gio()->settings_schema_key_unref(key); }
    void operator()(GVariant* value) const { gio()->variant_unref(value); }
    void operator()(gchar* text) const { gio()->free(text); }
    void operator()(GError* error) const { gio()->error_free(error); }
};
template <typename T> using Owned = std::unique_ptr<T, Unref>;

// Looks the schema up in the default source, recursing into its parents (TRUE). The result is null
// when no schema source exists or the schema is not installed, and the caller owns the reference.
Owned<GSettingsSchema> lookUp(const char* schemaId) {
    GSettingsSchemaSource* source = gio()->settings_schema_source_get_default();
    return Owned<GSettingsSchema>(source != nullptr ? gio()->settings_schema_source_lookup(source, schemaId, TRUE)
                                                    : nullptr);
}

// g_settings_new aborts the process on a missing schema; this returns null instead.
Owned<GSettings> open(const char* schemaId) {
    Owned<GSettingsSchema> schema = lookUp(schemaId);
    // A null backend and path select the default backend and the schema's own path.
    return Owned<GSettings>(schema ? gio()->settings_new_full(schema.get(), nullptr, nullptr) : nullptr);
}

std::string settingName(const Key& key) {
    return std::string(key.schema) + " " + key.name;
}

// Backends write on their own schedule; the settings must be on disk before the process may die.
bool sync(bool written) {
    // Blocks until the backend's pending writes are done. It is called also after a failed write,
    // so whatever did get written is flushed too.
    gio()->settings_sync();
    return written;
}

// Takes ownership of `value`, a floating GVariant. g_settings_set_value consumes it; on the early
// return it is sunk and dropped here instead, so it does not leak. The schema is opened anew on
// each call.
bool setValue(const Key& key, GVariant* value, std::string& error) {
    Owned<GSettings> settings = open(key.schema);
    if (!settings) {
        gio()->variant_unref(gio()->variant_ref_sink(value));
        error = std::string("no settings schema ") + key.schema;
        return false;
    }
    // g_settings_set_value returns false when the key is not writable.
    if (!gio()->settings_set_value(settings.get(), key.name, value)) {
        error = "cannot set " + settingName(key);
        return false;
    }
    return true;
}

// Linear search over the eight keys by their "schema key" name; null for a name the engine does
// not change.
const Key* findKey(const std::string& name) {
    for (const Key& key : changedKeys) {
        if (settingName(key) == name) {
            return &key;
        }
    }
    return nullptr;
}

// A saved value is "default" (`parsed` left null) or "user " and the key's value as GVariant text.
bool parseSaved(const Key& key, const std::string& value, Owned<GVariant>& parsed) {
    parsed.reset();
    if (value == defaultValue) {
        return true;
    }
    if (!value.starts_with(userPrefix)) {
        return false;
    }
    Owned<GSettingsSchema> schema = lookUp(key.schema);
    if (!schema || !gio()->settings_schema_has_key(schema.get(), key.name)) {
        return false;
    }
    Owned<GSettingsSchemaKey> schemaKey(gio()->settings_schema_get_key(schema.get(), key.name));
    GError* failure = nullptr;
    const std::string text = value.substr(userPrefix.size());
    // A null limit and end pointer demand that the whole text be one value, with no trailing
    // characters. The GError, if any, is only freed; its message goes unused.
    parsed.reset(gio()->variant_parse(gio()->settings_schema_key_get_value_type(schemaKey.get()), text.c_str(), nullptr,
                                      nullptr, &failure));
    Owned<GError> owned(failure);
    return parsed != nullptr;
}

} // namespace

// True only when GIO loads and every one of the eight keys exists in an installed schema. A
// desktop lacking any of them counts as having no proxy settings to change.
bool hasProxySettings() {
    if (gio() == nullptr) {
        return false;
    }
    for (const Key& key : changedKeys) {
        Owned<GSettingsSchema> schema = lookUp(key.schema);
        if (!schema || !gio()->settings_schema_has_key(schema.get(), key.name)) {
            return false;
        }
    }
    return true;
}

// Records each key in list order, as "user " plus its printed value, or "default" when
// get_user_value returns null (the user never set it). Printing without type annotations gives
// text like "'manual'" or "8080", which parseSaved reads back with the key's type. A missing
// schema stops the loop, leaving `settings` with the keys read so far.
bool readProxySettings(ProxySettings& settings, std::string& error) {
    settings.clear();
    if (!gioLoaded(error)) {
        return false;
    }
    for (const Key& key : changedKeys) {
        Owned<GSettings> opened = open(key.schema);
        if (!opened) {
            error = std::string("no settings schema ") + key.schema;
            return false;
        }
        Owned<GVariant> user(gio()->settings_get_user_value(opened.get(), key.name));
        std::string value(defaultValue);
        if (user) {
            Owned<gchar> text(gio()->variant_print(user.get(), FALSE));
            value = std::string(userPrefix) + text.get();
        }
        settings.emplace_back(settingName(key), value);
    }
    return true;
}

// Rejects a saved list unless it holds exactly the eight keys, each once, and every value parses.
// writeProxySettings relies on this before touching any key.
bool checkProxySettings(const ProxySettings& settings, std::string& error) {
    if (!gioLoaded(error)) {
        return false;
    }
    // As many as the keys, each key once: then none is missing or unknown.
    for (const Key& key : changedKeys) {
        const std::string name = settingName(key);
        if (std::ranges::count(settings, name, &ProxySettings::value_type::first) != 1) {
            error = "no single value for " + name;
            return false;
        }
    }
    // Each of the eight names appearing once, together with a size of eight, rules out any other
    // name, so findKey below never returns null.
    if (settings.size() != std::size(changedKeys)) {
        error = "settings the engine does not change";
        return false;
    }
    for (const auto& [name, value] : settings) {
        Owned<GVariant> parsed;
        if (!parseSaved(*findKey(name), value, parsed)) {
            error = "unreadable value of " + name;
            return false;
        }
    }
    return true;
}

// Writes only after the whole list has passed the check, so a bad saved value leaves every key as
// it was. A "default" value resets the key, dropping any user value; other values are set to their
// parsed form. The first failure returns at once, leaving earlier keys written.
bool writeProxySettings(const ProxySettings& saved, std::string& error) {
    if (!checkProxySettings(saved, error)) {
        return false;
    }
    for (const auto& [name, value] : saved) {
        const Key& key = *findKey(name);
        Owned<GSettings> settings = open(key.schema);
        Owned<GVariant> parsed;
        // The result is ignored because checkProxySettings already parsed every value.
        parseSaved(key, value, parsed);
        if (!settings) {
            error = std::string("no settings schema ") + key.schema;
            return false;
        }
        if (!parsed) {
            gio()->settings_reset(settings.get(), key.name);
        } else if (!gio()->settings_set_value(settings.get(), key.name, parsed.get())) {
            error = "cannot put back " + name;
            return false;
        }
    }
    return sync(true);
}

// Recognises the settings pointProxyAt writes: mode manual, ignore-hosts exactly the bypassed
// list, and an http host on loopback (printed as starting "'127." or exactly '::1'), with the
// https and socks hosts equal to it. Ports are not compared. A missing key compares as an empty
// string and fails.
bool pointsAtAnEngine(const ProxySettings& settings) {
    auto value = [&](const Key& key) {
        for (const auto& [name, saved] : settings) {
            if (name == settingName(key)) {
                return saved;
            }
        }
        return std::string();
    };
    std::string list;
    for (const char* host : bypassed) {
        list += (list.empty() ? "'" : ", '") + std::string(host) + "'";
    }
    std::string ignored = std::string(userPrefix) + "[" + list + "]";
    std::string host = value({"org.gnome.system.proxy.http", "host"});
    bool loopback = host.starts_with(std::string(userPrefix) + "'127.") || host == std::string(userPrefix) + "'::1'";
    return value({proxySchema, "mode"}) == std::string(userPrefix) + "'manual'" &&
           value({proxySchema, "ignore-hosts"}) == ignored && loopback &&
           value({"org.gnome.system.proxy.https", "host"}) == host &&
           value({"org.gnome.system.proxy.socks", "host"}) == host;
}

// Writing this list resets all eight keys to the schema defaults.
ProxySettings noProxySettings() {
    ProxySettings settings;
    for (const Key& key : changedKeys) {
        settings.emplace_back(settingName(key), defaultValue); // the default mode is "none"
    }
    return settings;
}

// Writes "<path>.partial" (created 0600, truncated, never opened through a symlink) and renames it
// over `path`, so readers see either the old file or the whole new one. A failed write, fsync or
// rename returns false and removes the partial. A failed folder flush also returns false, though
// the new file is already in place.
bool writeFileDurably(const std::filesystem::path& path, const std::string& bytes, std::string& error) {
    std::filesystem::path partial = path;
    partial += ".partial";
    int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool written = fd >= 0;
    // Loops over short writes. EINTR retries without progress, while a zero count or any other
    // error ends the loop with `written` false.
    for (std::size_t done = 0; written && done < bytes.size();) {
        ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
        written = count > 0 || (count < 0 && errno == EINTR);
        done += count > 0 ? static_cast<std::size_t>(count) : 0;
    }
    written = written && ::fsync(fd) == 0;
    // Saved before close can change errno. It is reported when the write or fsync failed; a failed
    // rename reports its own errno.
    int failure = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!written || ::rename(partial.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path.string() + ": " + std::strerror(written ? errno : failure);
        ::unlink(partial.c_str());
        return false;
    }
    // The rename lives in the folder; until the folder is flushed a power cut may undo it.
    int folder = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    bool synced = folder >= 0 && ::fsync(folder) == 0;
    if (folder >= 0) {
        ::close(folder);
    }
    if (!synced) {
        error = "cannot flush " + path.parent_path().string() + ": " + std::strerror(errno);
    }
    return synced;
}

// Reads the whole file only when it is a regular file, not reached through a symlink, and owned by
// the effective user. Otherwise it returns false with `bytes` emptied.
bool readOwnFile(const std::filesystem::path& path, std::string& bytes, std::string& error) {
    // O_NONBLOCK: a FIFO put in its place must not hang the engine before fstat tells what it is.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
    // `error` is cleared when the checks pass. After the loop, an empty `error` then tells a read
    // failure apart from a failed check.
    error = ok ? std::string() : path.string() + " is not a file of this user";
    bytes.clear();
    char chunk[4096];
    // Reads until read returns 0 at end of file. EINTR retries; any other error stops the loop
    // with `ok` false.
    for (ssize_t count = 0; ok && (count = ::read(fd, chunk, sizeof chunk)) != 0;) {
        ok = count > 0 || errno == EINTR;
        bytes.append(chunk, count > 0 ? static_cast<std::size_t>(count) : 0);
    }
    if (error.empty() && !ok) {
        error = "cannot read " + path.string() + ": " + std::strerror(errno);
    }
    ::close(fd);
    return ok;
}

// Creates the lock file if absent (0600, no symlink) and takes an exclusive flock without waiting.
// It returns the descriptor, which holds the lock until releaseLock closes it, or -1 when the file
// cannot be opened or another holder has the lock.
std::intptr_t tryLock(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return -1;
    }
    // flock belongs to the open file, so a second open in this process is refused as well.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void releaseLock(std::intptr_t lock) {
    if (lock >= 0) {
        ::close(static_cast<int>(lock));
    }
}

// Points every GNOME proxy at `host`:`port`: the bypass list first, then host and port for http,
// https and socks, then the mode. `&&` stops at the first failure and keeps its error; keys
// already written stay and are synced.
bool pointProxyAt(const std::string& host, uint16_t port, std::string& error) {
    if (!gioLoaded(error)) {
        return false;
    }
    // Each call makes a fresh floating variant, since setValue consumes the one it is given.
    auto hostValue = [&] {
        return gio()->variant_new_string(host.c_str());
    };
    auto portValue = [&] {
        // A uint16_t port always fits in the int32 written here.
        return gio()->variant_new_int32(port);
    };
    bool written =
        setValue({proxySchema, "ignore-hosts"}, gio()->variant_new_strv(bypassed, std::size(bypassed)), error);
    for (const char* child :
         {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"}) {
        written =
            written && setValue({child, "host"}, hostValue(), error) && setValue({child, "port"}, portValue(), error);
    }
    // The mode last, so no program sees "manual" with half of the addresses.
    written = written && setValue({proxySchema, "mode"}, gio()->variant_new_string("manual"), error);
    return sync(written);
}

} // namespace veskel::desktop
