// The test binary opens databases as the programs do: with the areas' schema
// steps handed to the opener before the first test. An object file of the
// executable, so the linker always keeps it.
#include "app/schema_steps.h"

namespace {

struct InstallSchemaSteps {
    InstallSchemaSteps() { quorvane::install_schema_steps(); }
} install_schema_steps_first;

}  // namespace
