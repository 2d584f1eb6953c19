/*
 * Protects bytes for the current Windows user through DPAPI. Both public functions call one helper
 * that either encrypts or decrypts, and any failure of the system call comes back as an empty
 * optional.
 */
#include "dpapi_windows.h"

#include <windows.h>
#include <dpapi.h>

namespace platform {
namespace {

std::optional<std::string> run(const std::string& input, bool protect) {
    DATA_BLOB in{static_cast<DWORD>(input.size()), reinterpret_cast<BYTE*>(const_cast<char*>(input.data()))};
    DATA_BLOB out{};
    // CRYPTPROTECT_UI_FORBIDDEN makes the call fail rather than prompt the user.
    const BOOL ok = protect
                        ? CryptProtectData(&in, L"Quorine", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)
                        : CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    if (!ok) {
        return std::nullopt;
    }
    std::string result(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The system-allocated output is copied first, then wiped and freed, so no copy is left in
    // that buffer.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return result;
}

} // namespace

std::optional<std::string> dpapiProtect(const std::string& plain) {
    return run(plain, true);
}

std::optional<std::string> dpapiUnprotect(const std::string& blob) {
    return run(blob, false);
}

} // namespace platform
