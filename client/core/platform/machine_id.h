// Identification of this computer, read from the operating system each time.
#pragma once

#include <string>

namespace platform {

// Windows: MachineId of HKLM\SOFTWARE\Microsoft\SQMClient without braces; Linux: the machine id.
// The empty text when there is none.
std::string machineId();

// The computer's fully qualified DNS name.
std::string deviceName();

} // namespace platform
