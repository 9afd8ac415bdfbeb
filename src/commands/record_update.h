// The update of a stored record (project, agent, saved command) from the fields a
// form sent: one statement per column, in the order given, each setting one column
// of the row with that id.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/pool.h"

namespace commands {

struct ColumnUpdate {
  const char* column;
  std::optional<db::Value> value;  // none: the column is left as it is
};

// A field that was sent, as the value of its column; none when it was left out.
template <typename T>
std::optional<db::Value> sent(const std::optional<T>& field) {
  if (!field) return std::nullopt;
  return db::param(*field);
}

// `also` is added to each SET clause (", updated_at = CURRENT_TIMESTAMP").
void update_columns(db::Pool& pool, const std::string& table, const std::string& id,
                    const std::vector<ColumnUpdate>& columns, const std::string& also = "");

}  // namespace commands
