// Rewrites a large preference over and over until it is killed; the store's crash test runs it.
#include "core/prefs/preference_keys.h"
#include "core/prefs/shared_preferences_util.h"

#include <cstdio>

#include <QCoreApplication>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        return 2;
    }
    SharedPreferencesUtil prefs(QString::fromLocal8Bit(argv[1]));
    const QString filler(200'000, u'1');
    for (qint64 round = 0;; ++round) {
        prefs.setString(PrefKeys::ipcn, u"round-" + QString::number(round) + filler + u"-end");
        prefs.flush();
        if (round == 0) {
            std::puts("written");
            std::fflush(stdout);
        }
    }
}
