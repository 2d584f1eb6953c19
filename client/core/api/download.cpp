/*
 * Cancelling twice is harmless: the signal is emitted on the first call only.
 */
#include "download.h"

void CancelToken::cancel() {
    if (!_cancelled) {
        _cancelled = true;
        emit cancelled();
    }
}
