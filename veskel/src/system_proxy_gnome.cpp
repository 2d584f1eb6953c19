// GNOME's proxy settings (org.gnome.system.proxy and its http, https and socks children) through GSettings. Each
// key is saved as the user's own value or as "default", so restoring resets keys the user never set.
#include "system_proxy_backend.h"

#include <initializer_list>
#include <iterator>
#include <memory>

#include <gio/gio.h>

namespace veskel::desktop {

namespace {

// The parent schema, which holds the mode and ignore-hosts keys; the http, https and socks
// children each hold their own host and port keys.
constexpr const char* proxySchema = "org.gnome.system.proxy";
// A saved value is this prefix followed by the GVariant text of the user's value. For example, a
// port of 8080 is saved as "user 8080" and a mode string as "user 'manual'".
constexpr std::string_view userPrefix = "user ";
// The saved value for a key the user never set. Writing it back resets the key instead of storing
// a value.
constexpr std::string_view defaultValue = "default";

// One GSettings key, named by its schema id and its key name within that schema.
struct Key {
    const char* schema;
    const char* name;
};
// The keys that pointProxyAt writes; readProxySettings saves exactly these, in this order.
// hasProxySettings requires every one of them to exist.
constexpr Key changedKeys[] = {
    {"org.gnome.system.proxy", "mode"},       {"org.gnome.system.proxy", "ignore-hosts"},
    {"org.gnome.system.proxy.http", "host"},  {"org.gnome.system.proxy.http", "port"},
    {"org.gnome.system.proxy.https", "host"}, {"org.gnome.system.proxy.https", "port"},
    {"org.gnome.system.proxy.socks", "host"}, {"org.gnome.system.proxy.socks", "port"},
};

// Loopback and private addresses never go through the proxy.
constexpr const char* bypassed[] = {"localhost",      "127.0.0.0/8",    "::1",      "10.0.0.0/8", "172.16.0.0/12",
                                    "192.168.0.0/16", "169.254.0.0/16", "fc00::/7", "fe80::/10"};

// There is one overload per GLib type, so Owned<T> picks the matching release function through
// overload resolution; gchar text is released with g_free.
struct Unref {
    void operator()(GSettings* settings) const { g_object_unref(settings); }
    void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
    void operator()(GSettingsSchemaKey* key) const { g_settings_schema_key_unref(key); }
    void operator()(GVariant* value) const { g_variant_unref(value); }
    void operator()(gchar* text) const { g_free(text); }
    void operator()(GError* error) const { g_error_free(error); }
};
template <typename T> using Owned = std::unique_ptr<T, Unref>;

// The default source can be null when no schemas are installed; the TRUE makes the lookup also
// search parent sources. The result is null when the schema is not found.
Owned<GSettingsSchema> lookUp(const char* schemaId) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return Owned<GSettingsSchema>(source != nullptr ? g_settings_schema_source_lookup(source, schemaId, TRUE)
                                                    : nullptr);
}

// g_settings_new aborts the process on a missing schema; this returns null instead.
Owned<GSettings> open(const char* schemaId) {
    Owned<GSettingsSchema> schema = lookUp(schemaId);
    return Owned<GSettings>(schema ? g_settings_new_full(schema.get(), nullptr, nullptr) : nullptr);
}

// This gives the name a setting is saved under, for example "org.gnome.system.proxy.http port".
// writeProxySettings maps saved names back to keys by comparing against it.
std::string settingName(const Key& key) {
    return std::string(key.schema) + " " + key.name;
}

// Backends write on their own schedule; the settings must be on disk before the process may die.
bool sync(bool written) {
    // The argument is passed through unchanged, so callers can write `return sync(result)`.
    g_settings_sync();
    return written;
}

// `value` arrives as a floating reference. g_settings_set_value sinks it, and when no settings can
// be opened, the ref_sink and unref pair frees it instead.
bool setValue(const Key& key, GVariant* value, std::string& error) {
    Owned<GSettings> settings = open(key.schema);
    if (!settings) {
        g_variant_unref(g_variant_ref_sink(value));
        error = std::string("no settings schema ") + key.schema;
        return false;
    }
    // This returns false when the key cannot be written, for example a key locked down by the
    // system.
    if (!g_settings_set_value(settings.get(), key.name, value)) {
        error = "cannot set " + settingName(key);
        return false;
    }
    return true;
}

} // namespace

// Only the installed schemas are checked, and no settings object is created. One missing schema or
// key makes the answer false.
bool hasProxySettings() {
    for (const Key& key : changedKeys) {
        Owned<GSettingsSchema> schema = lookUp(key.schema);
        if (!schema || !g_settings_schema_has_key(schema.get(), key.name)) {
            return false;
        }
    }
    return true;
}

// The output is cleared first. If a schema is missing part way through, the entries for the keys
// before it stay in `settings`.
bool readProxySettings(ProxySettings& settings, std::string& error) {
    settings.clear();
    for (const Key& key : changedKeys) {
        Owned<GSettings> opened = open(key.schema);
        if (!opened) {
            error = std::string("no settings schema ") + key.schema;
            return false;
        }
        // This is null when the key holds only its schema default.
        Owned<GVariant> user(g_settings_get_user_value(opened.get(), key.name));
        std::string value(defaultValue);
        if (user) {
            // No type annotations are printed; writeProxySettings parses the text back using the
            // key's schema type.
            Owned<gchar> text(g_variant_print(user.get(), FALSE));
            value = std::string(userPrefix) + text.get();
        }
        settings.emplace_back(settingName(key), value);
    }
    return true;
}

// This stops at the first bad entry, and the keys handled before it keep their new values. The
// settings are synced only once every entry has succeeded.
bool writeProxySettings(const ProxySettings& saved, std::string& error) {
    for (const auto& [name, value] : saved) {
        const Key* key = nullptr;
        // Each known key is compared, and a match is kept; saved names are distinct, so at most
        // one key matches.
        for (const Key& known : changedKeys) {
            key = settingName(known) == name ? &known : key;
        }
        // A name that matches no known key and a schema that is no longer installed are both
        // reported as an unknown setting.
        Owned<GSettings> settings = key != nullptr ? open(key->schema) : Owned<GSettings>();
        if (!settings) {
            error = "unknown setting " + name;
            return false;
        }
        if (value == defaultValue) {
            g_settings_reset(settings.get(), key->name);
            continue;
        }
        if (!value.starts_with(userPrefix)) {
            error = "unreadable value of " + name;
            return false;
        }
        // The schema is looked up again to learn the key's value type, so that "8080" is parsed as
        // the integer type the key expects.
        Owned<GSettingsSchema> schema = lookUp(key->schema);
        Owned<GSettingsSchemaKey> schemaKey(g_settings_schema_get_key(schema.get(), key->name));
        GError* failure = nullptr;
        std::string text = value.substr(userPrefix.size());
        Owned<GVariant> parsed(g_variant_parse(g_settings_schema_key_get_value_type(schemaKey.get()), text.c_str(),
                                               nullptr, nullptr, &failure));
        // This takes ownership of any parse error so it is freed; the error's text is not used.
        Owned<GError> owned(failure);
        if (!parsed || !g_settings_set_value(settings.get(), key->name, parsed.get())) {
            error = "cannot put back " + name;
            return false;
        }
    }
    return sync(true);
}

// The ignore-hosts list is written first, then the host and port of each child, and the mode last.
// Each step runs only if every step before it succeeded.
bool pointProxyAt(const std::string& host, uint16_t port, std::string& error) {
    // The values are built inside lambdas so they are created only when the && chain reaches their
    // setValue call; a chain that has already failed never creates them.
    auto hostValue = [&] {
        return g_variant_new_string(host.c_str());
    };
    auto portValue = [&] {
        return g_variant_new_int32(port);
    };
    // The list is given an explicit length, so `bypassed` needs no terminating null entry.
    bool written = setValue({proxySchema, "ignore-hosts"}, g_variant_new_strv(bypassed, std::size(bypassed)), error);
    for (const char* child :
         {"org.gnome.system.proxy.http", "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"}) {
        written =
            written && setValue({child, "host"}, hostValue(), error) && setValue({child, "port"}, portValue(), error);
    }
    // The mode last, so no program sees "manual" with half of the addresses.
    written = written && setValue({proxySchema, "mode"}, g_variant_new_string("manual"), error);
    // This syncs even after a failure, so the keys that were already written reach disk.
    return sync(written);
}

} // namespace veskel::desktop
