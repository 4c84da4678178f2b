#include "app/schema_steps.h"

#include "base/db.h"
#include "kiroku/schema.h"
#include "sanbo/schema.h"

namespace quorvane {

void install_schema_steps() {
    set_area_schema_steps(std::vector<AreaSchemaStep>{sanbo::ensure_schema, kiroku::apply_kiroku_schema});
}

}  // namespace quorvane
