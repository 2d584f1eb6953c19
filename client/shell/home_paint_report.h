// For the start-up benchmark (bench/client_budgets): with QUORINE_REPORT_HOME_PAINT set, the program prints
// "home-painted <steady clock in ns>" once, after the first paint of the home screen that shows its data (the node
// list stored by the last run, or else the settled start-up). Nothing without the variable.
#pragma once

namespace HomePaintReport {

void installIfAsked();

} // namespace HomePaintReport
