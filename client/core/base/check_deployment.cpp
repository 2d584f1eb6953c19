// Build step: refuses a deployment settings file with a missing or malformed setting, naming the key.
#include "core/base/deployment_settings.h"

#include <cstdio>

#include <QFile>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s settings.json\n", argv[0]);
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "%s: cannot read the deployment settings\n", argv[1]);
        return 1;
    }
    try {
        DeploymentSettings::fromJson(file.readAll());
    } catch (const DeploymentSettingsError& error) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
        return 1;
    }
    return 0;
}
