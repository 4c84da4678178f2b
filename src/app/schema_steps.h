// The areas' schema steps, handed to the opener by the program's top: the
// base's opener (base/db.h) includes no area, so every program calls
// install_schema_steps before it opens the database — the window's main,
// the command driver, the unit tests and each benchmark.
#pragma once

namespace quorvane {

// The advisor's tables and columns, the records-search index, then the
// expense kinds, the mail lookup and the marker table, in this order,
// between the start-up texts and the customer and payment steps.
void install_schema_steps();

}  // namespace quorvane
