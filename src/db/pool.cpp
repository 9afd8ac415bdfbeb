/*
 * Runs SQL on a bounded set of SQLite connections and turns the result rows into typed values. A
 * caller borrows a connection through acquire, statements go through Connection::run, and the
 * connection returns to the idle list when its wrapper is destroyed. Separate calls on the pool
 * may land on different connections, so statements that belong together need a Transaction, which
 * keeps one connection until it ends. The mutex guards the idle list and the count of open
 * connections, not the connections themselves.
 */
#include "db/pool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

namespace db {

namespace {
// How long a statement waits for another connection's write lock before failing.
constexpr int BUSY_TIMEOUT_MS = 5000;

// The numbers follow the order of the alternatives in Value. Connection::run switches on the same
// indexes when binding, so reordering the variant means changing both.
std::string type_name(const Value& v) {
  switch (v.index()) {
    case 0: return "NULL";
    case 1: return "INTEGER";
    case 2: return "REAL";
    case 3: return "TEXT";
    default: return "BLOB";
  }
}

Error decode_error(const std::string& column, const std::string& expected, const Value& v) {
  return Error("error occurred while decoding column \"" + column + "\": mismatched types; expected " +
               expected + " but found " + type_name(v));
}
}  // namespace

// sort_order may be NULL until initialize_project_sort_order numbers the row. editor_engine is
// added by ensure_column, on a new database too.
const char* const CREATE_PROJECTS_SQL =
    "CREATE TABLE IF NOT EXISTS projects (\n"
    "  id          TEXT PRIMARY KEY,\n"
    "  name        TEXT NOT NULL,\n"
    "  path        TEXT NOT NULL UNIQUE,\n"
    "  color       TEXT NOT NULL DEFAULT '#4c8cf5',\n"
    "  badge       TEXT NOT NULL DEFAULT 'PRJ',\n"
    "  sort_order  INTEGER,\n"
    "  last_opened DATETIME,\n"
    "  created_at  DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "  updated_at  DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP\n"
    ");\n";

const char* const CREATE_AGENTS_SQL =
    "CREATE TABLE IF NOT EXISTS agents (\n"
    "  id           TEXT PRIMARY KEY,\n"
    "  project_id   TEXT NOT NULL REFERENCES projects(id) ON DELETE CASCADE,\n"
    "  name         TEXT NOT NULL,\n"
    "  executable   TEXT NOT NULL,\n"
    "  args         TEXT NOT NULL DEFAULT '[]',\n"
    "  env_vars     TEXT NOT NULL DEFAULT '{}',\n"
    "  working_dir  TEXT,\n"
    "  auto_restart INTEGER NOT NULL DEFAULT 0,\n"
    "  sort_order   INTEGER NOT NULL DEFAULT 0,\n"
    "  created_at   DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP\n"
    ");\n";

// Unlike in agents, project_id may be NULL, so a command can exist without a project.
const char* const CREATE_COMMANDS_SQL =
    "CREATE TABLE IF NOT EXISTS commands (\n"
    "  id           TEXT PRIMARY KEY,\n"
    "  project_id   TEXT REFERENCES projects(id) ON DELETE CASCADE,\n"
    "  name         TEXT NOT NULL,\n"
    "  description  TEXT,\n"
    "  command      TEXT NOT NULL,\n"
    "  working_dir  TEXT,\n"
    "  category     TEXT NOT NULL DEFAULT 'general',\n"
    "  color        TEXT NOT NULL DEFAULT '#4c8cf5',\n"
    "  is_global    INTEGER NOT NULL DEFAULT 0,\n"
    "  auto_restart INTEGER NOT NULL DEFAULT 0,\n"
    "  sort_order   INTEGER NOT NULL DEFAULT 0,\n"
    "  created_at   DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP\n"
    ");\n";

const char* const CREATE_EDITOR_STATE_SQL =
    "CREATE TABLE IF NOT EXISTS editor_state (\n"
    "  project_id   TEXT PRIMARY KEY REFERENCES projects(id) ON DELETE CASCADE,\n"
    "  open_files   TEXT NOT NULL DEFAULT '[]',\n"
    "  active_file  TEXT,\n"
    "  updated_at   DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP\n"
    ");\n";

Value param(const std::optional<std::string>& v) {
  if (!v) return Null{};
  return *v;
}

// ---------------------------------------------------------------------------
// Row

const Value& Row::get(const std::string& column) const {
  // The search is case-sensitive, and the first of two equally named columns wins, so a join needs
  // aliases. The returned reference points into this row and must not outlive it.
  for (std::size_t i = 0; i < names_->size(); ++i)
    if ((*names_)[i] == column) return values_[i];
  throw Error("no column found for name: " + column);
}

std::string Row::text(const std::string& column) const {
  const Value& v = get(column);
  // Nothing is converted: an INTEGER 5 is a decoding error here, not the text "5".
  if (auto s = std::get_if<std::string>(&v)) return *s;
  throw decode_error(column, "TEXT", v);
}

std::optional<std::string> Row::opt_text(const std::string& column) const {
  const Value& v = get(column);
  if (std::holds_alternative<Null>(v)) return std::nullopt;
  if (auto s = std::get_if<std::string>(&v)) return *s;
  throw decode_error(column, "TEXT or NULL", v);
}

std::int64_t Row::i64(const std::string& column) const {
  const Value& v = get(column);
  if (auto i = std::get_if<std::int64_t>(&v)) return *i;
  throw decode_error(column, "INTEGER", v);
}

std::optional<std::int64_t> Row::opt_i64(const std::string& column) const {
  const Value& v = get(column);
  if (std::holds_alternative<Null>(v)) return std::nullopt;
  if (auto i = std::get_if<std::int64_t>(&v)) return *i;
  throw decode_error(column, "INTEGER or NULL", v);
}

bool Row::boolean(const std::string& column) const {
  const Value& v = get(column);
  // Any non-zero integer reads as true; NULL is a decoding error, not false.
  if (auto i = std::get_if<std::int64_t>(&v)) return *i != 0;
  throw decode_error(column, "INTEGER (boolean)", v);
}

// ---------------------------------------------------------------------------
// Connection

Connection::Connection(const std::filesystem::path& file) {
  // Opened by file path, not by URI, so '?', '#' and '%' in the data folder are
  // ordinary characters.
  int rc = sqlite3_open_v2(file.c_str(), &db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and that handle holds the
    // message, so the text is built before closing it.
    std::string text = error_text(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    throw Error(text);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
  // SQLite keeps this setting per connection and normally leaves it off. Without it the ON DELETE
  // CASCADE clauses of the schema would have no effect.
  execute("PRAGMA foreign_keys = ON");
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

// Reports the extended code, for example 2067 for a UNIQUE violation instead of the general 19.
// Call it before another call on the connection replaces the stored error.
std::string Connection::error_text(int rc) const {
  int code = db_ ? sqlite3_extended_errcode(db_) : rc;
  const char* msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  return "error returned from database: (code: " + std::to_string(code) + ") " + msg;
}

// Prepares, binds and steps one statement, handing rows to on_row until it answers false or the
// rows end. Error texts are built before unwinding lets Finalizer release the statement.
template <typename OnRow>
void Connection::run(const std::string& sql, const std::vector<Value>& params, OnRow&& on_row) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) throw Error(error_text(rc));
  struct Finalizer {
    sqlite3_stmt* s;
    ~Finalizer() { sqlite3_finalize(s); }
  } fin{stmt};

  for (std::size_t i = 0; i < params.size(); ++i) {
    // Placeholders count from 1, so params[0] goes to index 1. A surplus value is a range error; a
    // placeholder without a value stays NULL.
    int idx = static_cast<int>(i + 1);
    const Value& p = params[i];
    switch (p.index()) {
      case 0: rc = sqlite3_bind_null(stmt, idx); break;
      case 1: rc = sqlite3_bind_int64(stmt, idx, std::get<std::int64_t>(p)); break;
      case 2: rc = sqlite3_bind_double(stmt, idx, std::get<double>(p)); break;
      case 3: {
        const auto& s = std::get<std::string>(p);
        // SQLITE_TRANSIENT makes SQLite take its own copy, and the explicit length keeps embedded
        // NUL characters.
        rc = sqlite3_bind_text64(stmt, idx, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        break;
      }
      default: {
        const auto& b = std::get<std::vector<unsigned char>>(p);
        rc = sqlite3_bind_blob64(stmt, idx, b.data(), b.size(), SQLITE_TRANSIENT);
        break;
      }
    }
    if (rc != SQLITE_OK) throw Error(error_text(rc));
  }

  std::shared_ptr<std::vector<std::string>> names;
  for (;;) {
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return;
    if (rc != SQLITE_ROW) throw Error(error_text(rc));
    int n = sqlite3_column_count(stmt);
    // The names are read once, at the first row, and shared by the rows of this result. With its
    // own copies of the values, a Row stays usable after the statement is gone.
    if (!names) {
      names = std::make_shared<std::vector<std::string>>();
      for (int c = 0; c < n; ++c) names->push_back(sqlite3_column_name(stmt, c));
    }
    std::vector<Value> values;
    values.reserve(n);
    for (int c = 0; c < n; ++c) {
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER: values.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, c))); break;
        case SQLITE_FLOAT: values.emplace_back(sqlite3_column_double(stmt, c)); break;
        case SQLITE_TEXT: {
          auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          values.emplace_back(std::string(p, sqlite3_column_bytes(stmt, c)));
          break;
        }
        case SQLITE_BLOB: {
          auto p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, c));
          values.emplace_back(std::vector<unsigned char>(p, p + sqlite3_column_bytes(stmt, c)));
          break;
        }
        default: values.emplace_back(Null{}); break;
      }
    }
    if (!on_row(Row(names, std::move(values)))) return;
  }
}

std::uint64_t Connection::execute(const std::string& sql, const std::vector<Value>& params) {
  run(sql, params, [](Row&&) { return true; });
  // SQLite counts the rows of the latest INSERT, UPDATE or DELETE on this connection, without
  // those removed by a cascade.
  return static_cast<std::uint64_t>(sqlite3_changes64(db_));
}

std::vector<Row> Connection::fetch_all(const std::string& sql, const std::vector<Value>& params) {
  std::vector<Row> rows;
  run(sql, params, [&](Row&& r) {
    rows.push_back(std::move(r));
    return true;
  });
  return rows;
}

std::optional<Row> Connection::fetch_optional(const std::string& sql, const std::vector<Value>& params) {
  std::optional<Row> row;
  run(sql, params, [&](Row&& r) {
    // Answering false ends the run after one row; further rows are neither read nor reported.
    row.emplace(std::move(r));
    return false;
  });
  return row;
}

Row Connection::fetch_one(const std::string& sql, const std::vector<Value>& params) {
  auto row = fetch_optional(sql, params);
  if (!row) throw Error(NO_ROWS_TEXT);
  return std::move(*row);
}

// ---------------------------------------------------------------------------
// Pool

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {}

// A moved-from wrapper holds null pointers and returns nothing, so a connection goes back only
// once.
PooledConnection::~PooledConnection() {
  if (pool_ && conn_) pool_->give_back(std::move(conn_));
}

Pool::Pool(std::filesystem::path file, std::size_t max) : file_(std::move(file)), max_(max) {}

std::shared_ptr<Pool> Pool::open(const std::filesystem::path& file, std::size_t max_connections) {
  // The database holds agent environment variables (often API keys): create it
  // private to the user before SQLite touches it.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // For an existing file O_EXCL makes the open fail, which is expected; a folder that cannot be
  // used shows up when the Connection below opens the file.
  if (fd >= 0) ::close(fd);
  auto pool = std::shared_ptr<Pool>(new Pool(file, max_connections));
  auto first = std::make_unique<Connection>(file);
  ::chmod(file.c_str(), 0600);
  pool->open_ = 1;
  pool->idle_.push_back(std::move(first));
  return pool;
}

PooledConnection Pool::acquire() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!idle_.empty()) {
      auto conn = std::move(idle_.back());
      idle_.pop_back();
      return PooledConnection(shared_from_this(), std::move(conn));
    }
    if (open_ < max_) {
      // The slot is counted before the lock is released, so two threads cannot both take the last
      // one: with max_ 5 and open_ 4, the first raises it to 5 and the second waits. Opening
      // touches the disk and therefore runs unlocked.
      ++open_;
      lock.unlock();
      try {
        auto conn = std::make_unique<Connection>(file_);
        return PooledConnection(shared_from_this(), std::move(conn));
      } catch (...) {
        // Gives the slot back and wakes a waiter, which can then try to open a connection itself
        // instead of sleeping beside a free slot.
        lock.lock();
        --open_;
        freed_.notify_one();
        throw;
      }
    }
    // The loop checks again after waking, since another thread may have taken the connection
    // first.
    freed_.wait(lock);
  }
}

void Pool::give_back(std::unique_ptr<Connection> conn) {
  {
    std::lock_guard lock(mutex_);
    // open_ stays as it is, because it counts idle and borrowed connections alike.
    idle_.push_back(std::move(conn));
  }
  freed_.notify_one();
}

std::size_t Pool::open_connections() const {
  std::lock_guard lock(mutex_);
  return open_;
}

std::uint64_t Pool::execute(const std::string& sql, const std::vector<Value>& params) {
  auto c = acquire();
  return c->execute(sql, params);
}
std::vector<Row> Pool::fetch_all(const std::string& sql, const std::vector<Value>& params) {
  auto c = acquire();
  return c->fetch_all(sql, params);
}
std::optional<Row> Pool::fetch_optional(const std::string& sql, const std::vector<Value>& params) {
  auto c = acquire();
  return c->fetch_optional(sql, params);
}
Row Pool::fetch_one(const std::string& sql, const std::vector<Value>& params) {
  auto c = acquire();
  return c->fetch_one(sql, params);
}

// ---------------------------------------------------------------------------
// Transaction

Transaction::Transaction(PooledConnection conn, Mode mode) : conn_(std::move(conn)) {
  // If BEGIN throws, the destructor does not run, but conn_ is already built and gives the
  // connection back by itself.
  conn_->execute(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  if (!done_) {
    try {
      // This runs before conn_ is destroyed, so the rollback precedes the return to the pool.
      // Failure is swallowed because a destructor must not throw, and SQLite may already have
      // ended the transaction.
      conn_->execute("ROLLBACK");
    } catch (...) {
    }
  }
}

void Transaction::commit() {
  // Set first so the destructor does not roll back a second time. A COMMIT that fails as busy
  // leaves the transaction open, and without the ROLLBACK below the next borrower would inherit
  // it.
  done_ = true;
  try {
    conn_->execute("COMMIT");
  } catch (...) {
    try {
      conn_->execute("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

// ---------------------------------------------------------------------------
// Schema and migrations

void ensure_column(Connection& conn, const std::string& table, const std::string& column,
                   const std::string& definition) {
  std::string quoted;
  for (char c : table) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  for (const Row& row : conn.fetch_all("PRAGMA table_info('" + quoted + "')")) {
    if (row.text("name") == column) return;
  }
  // SQLite accepts a NOT NULL column here only with a non-NULL default. The names are joined in as
  // SQL text, since identifiers cannot be bound; run_migrations passes literals.
  conn.execute("ALTER TABLE " + table + " ADD COLUMN " + column + " " + definition);
}

void initialize_project_sort_order(Connection& conn) {
  // SQLite sorts NULL lowest, so under DESC the projects never opened come last; id settles ties.
  auto rows = conn.fetch_all(
      "SELECT id FROM projects WHERE sort_order IS NULL ORDER BY last_opened DESC, created_at DESC, id ASC");
  if (rows.empty()) return;
  // With no numbered project the maximum is -1, so three rows get 0, 1 and 2; beside an existing
  // maximum of 4 they get 5, 6 and 7.
  std::int64_t m =
      conn.fetch_one("SELECT COALESCE(MAX(sort_order), -1) AS max_sort_order FROM projects").i64("max_sort_order");
  std::int64_t k = 0;
  for (const Row& row : rows) {
    ++k;
    conn.execute("UPDATE projects SET sort_order = ? WHERE id = ?", {m + k, row.text("id")});
  }
}

// Every instance runs the whole check-and-alter sequence under one write lock,
// so instances started together on a fresh folder never add a column twice;
// the others wait for it (busy timeout) and then find the schema complete.
void run_migrations(Pool& pool) {
  Transaction tx(pool.acquire(), Transaction::Mode::Immediate);
  Connection& conn = tx.conn();
  // Creating does nothing when the table exists, so the ensure_column calls bring older tables up
  // to date. sort_order must exist before the numbering reads it.
  conn.execute(CREATE_PROJECTS_SQL);
  ensure_column(conn, "projects", "editor_engine", "TEXT NOT NULL DEFAULT 'builtin'");
  ensure_column(conn, "projects", "sort_order", "INTEGER");
  initialize_project_sort_order(conn);
  conn.execute(CREATE_AGENTS_SQL);
  ensure_column(conn, "agents", "shell", "TEXT");
  conn.execute(CREATE_COMMANDS_SQL);
  ensure_column(conn, "commands", "working_dir", "TEXT");
  ensure_column(conn, "commands", "shell", "TEXT");
  conn.execute(CREATE_EDITOR_STATE_SQL);
  // An exception before this point makes tx roll back everything, the schema changes included.
  tx.commit();
}

}  // namespace db
