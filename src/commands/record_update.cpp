/*
 * Writes the columns that have a value to one row, each in its own UPDATE.
 */
#include "commands/record_update.h"

namespace commands {

void update_columns(db::Pool& pool, const std::string& table, const std::string& id,
                    const std::vector<ColumnUpdate>& columns, const std::string& also) {
  for (const auto& c : columns) {
    if (!c.value) continue;
    // Only the value and the id are bound; table, column and `also` become SQL text, so they must
    // not come from user input.
    pool.execute("UPDATE " + table + " SET " + c.column + " = ?" + also + " WHERE id = ?", {*c.value, id});
  }
}

}  // namespace commands
