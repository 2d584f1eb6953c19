/*
 * Keeps the Windows logon registration as one string value under the current user's Run key.
 * RunKey opens that key with the access each call needs and closes it when it leaves scope.
 * isRegistered judges the value by its type and length only, while setRegistered deletes the value
 * or writes a command line built by platform::runCommandLine.
 */
#include "autostart.h"

#include <windows.h>

#include "core/platform/run_command.h"

namespace {

constexpr wchar_t runKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t valueName[] = L"Quorine";

// The Run key of the current user, open for `access`; closed with the object.
class RunKey {
public:
    // RegCreateKeyExW also creates the key when it is absent. On failure `_opened` stays false and
    // `_key` stays null, so the destructor closes nothing.
    explicit RunKey(REGSAM access) {
        _opened =
            RegCreateKeyExW(HKEY_CURRENT_USER, runKey, 0, nullptr, 0, access, nullptr, &_key, nullptr) == ERROR_SUCCESS;
    }
    ~RunKey() {
        if (_opened) {
            RegCloseKey(_key);
        }
    }
    RunKey(const RunKey&) = delete;
    RunKey& operator=(const RunKey&) = delete;

    bool opened() const { return _opened; }
    HKEY get() const { return _key; }

private:
    HKEY _key = nullptr;
    bool _opened = false;
};

} // namespace

namespace Autostart {

bool isRegistered() {
    const RunKey key(KEY_QUERY_VALUE);
    DWORD type = 0;
    DWORD size = 0;
    // A null data pointer asks only for the type and the byte size, terminator included; a size of
    // just one wchar_t (an empty string) reads as off.
    return key.opened() && RegQueryValueExW(key.get(), valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
           (type == REG_SZ || type == REG_EXPAND_SZ) && size > sizeof(wchar_t);
}

bool setRegistered(bool on, const std::filesystem::path& program, std::string& error) {
    const RunKey key(KEY_SET_VALUE);
    if (!key.opened()) {
        error = "cannot open the Run key";
        return false;
    }
    if (!on) {
        const LSTATUS removed = RegDeleteValueW(key.get(), valueName);
        // A missing value already means off, so ERROR_FILE_NOT_FOUND counts as success.
        if (removed != ERROR_SUCCESS && removed != ERROR_FILE_NOT_FOUND) {
            error = "cannot remove the Run value";
            return false;
        }
        return true;
    }
    const std::optional<std::wstring> command =
        platform::runCommandLine(std::filesystem::path(program).make_preferred().wstring(), hiddenOption, error);
    // An empty result means runCommandLine has already filled `error`.
    if (!command) {
        return false;
    }
    // The byte count includes the terminating null: a 10-character command gives 22 bytes.
    const auto bytes = static_cast<DWORD>((command->size() + 1) * sizeof(wchar_t));
    if (RegSetValueExW(key.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(command->c_str()), bytes) !=
        ERROR_SUCCESS) {
        error = "cannot write the Run value";
        return false;
    }
    return true;
}

} // namespace Autostart
