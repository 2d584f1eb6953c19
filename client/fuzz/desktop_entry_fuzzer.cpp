// Feeds arbitrary bytes to the desktop entry reader, then gives its Exec and TryExec values (and the whole input as
// one Exec value) to execProgram. Any crash is a bug, and so is a reading that differs the second time, a field that
// is not a trimmed part of one line of the text, or a program word that is longer than its value or holds a control
// character the value neither had nor wrote as an escape.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <QString>

#include "core/platform/desktop_entry.h"
#include "core/platform/desktop_exec.h"

namespace {

// Whether `value` carries `c` itself or, for the three that string values may escape, as that escape.
bool carries(const QString& value, QChar c) {
    if (value.contains(c)) {
        return true;
    }
    switch (c.unicode()) {
    case u'\n':
        return value.contains(QStringLiteral("\\n"));
    case u'\t':
        return value.contains(QStringLiteral("\\t"));
    case u'\r':
        return value.contains(QStringLiteral("\\r"));
    default:
        return false;
    }
}

void checkProgram(const QString& value) {
    const QString program = platform::execProgram(value);
    if (program != platform::execProgram(value) || program.size() > value.size()) {
        __builtin_trap();
    }
    for (const QChar c : program) {
        if ((c.unicode() < 0x20 || c.unicode() == 0x7f) && !carries(value, c)) {
            __builtin_trap();
        }
    }
}

void checkField(const QString& field, const QString& text) {
    if (field.contains(u'\n') || field != field.trimmed() || !text.contains(field)) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const platform::DesktopEntry entry = platform::parseDesktopEntry(bytes);
    if (!(entry == platform::parseDesktopEntry(bytes)) || (entry.shown && entry.name.isEmpty())) {
        __builtin_trap();
    }
    const QString text = QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
    for (const QString* field : {&entry.name, &entry.icon, &entry.exec, &entry.tryExec}) {
        checkField(*field, text);
    }
    checkProgram(entry.exec);
    checkProgram(entry.tryExec);
    checkProgram(text);
    return 0;
}
