// Runs the engine through its C entry points in a process of its own, for tests that end it the hard way (SIGKILL),
// and reads and writes GNOME's proxy settings as a separate process sees them (a GSettings backend caches what it
// read, so the test program itself never opens the settings).
//   engine_runner run <configuration file>   until SIGTERM or SIGINT, then proxy_stop; exit status 0 after a stop
//   engine_runner repair                     prints proxy_repair's result
//   engine_runner dump                       prints "schema key = value (user|default)", one setting a line
//   engine_runner set <schema> <key> <value> sets one setting, the value in GVariant text
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include <pthread.h>
#include <unistd.h>

#include <gio/gio.h>

#include "veskel/veskel.h"

namespace {

constexpr uint16_t runtimeId = 666;

constexpr const char* schemas[] = {"org.gnome.system.proxy", "org.gnome.system.proxy.http",
                                   "org.gnome.system.proxy.https", "org.gnome.system.proxy.socks"};

int run(const char* configPath) {
    std::ifstream file(configPath);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr); // inherited by the engine's thread
    int64_t result = 0;
    std::thread engine([&] {
        result = proxy_start(runtimeId, text.c_str());
        kill(getpid(), SIGTERM); // wakes the wait below when the engine ended on its own
    });
    int received = 0;
    sigwait(&stopSignals, &received);
    proxy_stop(runtimeId);
    engine.join();
    return result == 0 ? 0 : 1;
}

int dump() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    for (const char* id : schemas) {
        GSettingsSchema* schema = source != nullptr ? g_settings_schema_source_lookup(source, id, TRUE) : nullptr;
        if (schema == nullptr) {
            std::cout << id << " missing\n";
            continue;
        }
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        gchar** keys = g_settings_schema_list_keys(schema);
        for (gchar** key = keys; *key != nullptr; ++key) {
            GVariant* value = g_settings_get_value(settings, *key);
            GVariant* user = g_settings_get_user_value(settings, *key);
            gchar* text = g_variant_print(value, FALSE);
            std::cout << id << " " << *key << " = " << text << (user != nullptr ? " (user)" : " (default)") << "\n";
            g_free(text);
            g_variant_unref(value);
            if (user != nullptr) {
                g_variant_unref(user);
            }
        }
        g_strfreev(keys);
        g_object_unref(settings);
        g_settings_schema_unref(schema);
    }
    return 0;
}

int set(const char* schemaId, const char* key, const char* text) {
    GSettings* settings = g_settings_new(schemaId);
    GVariant* current = g_settings_get_value(settings, key);
    GVariant* value = g_variant_parse(g_variant_get_type(current), text, nullptr, nullptr, nullptr);
    bool written = value != nullptr && g_settings_set_value(settings, key, value);
    g_variant_unref(current);
    g_settings_sync();
    g_object_unref(settings);
    return written ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::string command = argc > 1 ? argv[1] : "";
    if (command == "run" && argc == 3) {
        return run(argv[2]);
    }
    if (command == "repair" && argc == 2) {
        std::cout << proxy_repair(runtimeId) << "\n";
        return 0;
    }
    if (command == "dump" && argc == 2) {
        return dump();
    }
    if (command == "set" && argc == 5) {
        return set(argv[2], argv[3], argv[4]);
    }
    std::cerr << "usage: engine_runner run <file> | repair | dump | set <schema> <key> <value>\n";
    return 2;
}
