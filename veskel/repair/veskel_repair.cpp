// veskel-repair: run once by the user's session at logon when a run of the engine that never stopped (a crash, a
// power cut) left the desktop's proxy settings pointed at its listener. It puts the user's settings back and the
// engine removes the autostart entry that ran it. Exit status 0 when nothing is left to put back.
#include "veskel/veskel.h"

int main() {
    return proxy_repair(666) == 0 ? 0 : 1;
}
