#include "app/schema_steps.h"

#include "base/db.h"
#include "kiroku/schema.h"
#include "sanbo/schema.h"

namespace quorvane {

void install_schema_steps() {
    set_area_schema_steps(std::vector<AreaSchemaStep>{
        sanbo::ensure_schema,
        kiroku::apply_kiroku_schema,
        // The accounting link's expense kinds, the UTAGE intake's mail
        // lookup, and the sample data's marker table: one text each.
        [](Db& db) { return db.exec(schema_text("expense_mapping")); },
        [](Db& db) { return db.exec(schema_text("utage_email_lookup")); },
        [](Db& db) { return db.exec(schema_text("app_meta")); },
    });
}

}  // namespace quorvane
