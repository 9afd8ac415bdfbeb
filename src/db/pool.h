// The SQLite database: a small pool of connections (foreign keys on, busy timeout),
// statements with positional parameters, rows read by column name, the schema and
// its column migrations. Every failure is a db::Error whose text the commands pass
// on unchanged.
#pragma once

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace db {

// SQLite reports "error returned from database: (code: N) message"; a lookup that
// finds no row reports NO_ROWS_TEXT; decoding failures name the column.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* NO_ROWS_TEXT =
    "no rows returned by a query that expected to return at least one row";

struct Null {};
using Value = std::variant<Null, std::int64_t, double, std::string, std::vector<unsigned char>>;

// Parameter helpers: an empty optional binds NULL.
Value param(const std::optional<std::string>& v);
inline Value param(std::string v) { return Value(std::move(v)); }
inline Value param(const char* v) { return Value(std::string(v)); }
inline Value param(std::int64_t v) { return Value(v); }
inline Value param(bool v) { return Value(static_cast<std::int64_t>(v ? 1 : 0)); }

class Row {
 public:
  Row(std::shared_ptr<const std::vector<std::string>> names, std::vector<Value> values)
      : names_(std::move(names)), values_(std::move(values)) {}

  const Value& get(const std::string& column) const;  // throws db::Error when absent
  std::string text(const std::string& column) const;  // NULL or another type: decoding error
  std::optional<std::string> opt_text(const std::string& column) const;
  std::int64_t i64(const std::string& column) const;
  std::optional<std::int64_t> opt_i64(const std::string& column) const;
  bool boolean(const std::string& column) const;  // an INTEGER 0/1

 private:
  std::shared_ptr<const std::vector<std::string>> names_;
  std::vector<Value> values_;
};

class Pool;

// One open SQLite connection. Used by one thread at a time (the pool hands it out).
class Connection {
 public:
  explicit Connection(const std::filesystem::path& file);  // throws db::Error
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement; answers the number of rows changed.
  std::uint64_t execute(const std::string& sql, const std::vector<Value>& params = {});
  std::vector<Row> fetch_all(const std::string& sql, const std::vector<Value>& params = {});
  std::optional<Row> fetch_optional(const std::string& sql, const std::vector<Value>& params = {});
  Row fetch_one(const std::string& sql, const std::vector<Value>& params = {});  // NO_ROWS_TEXT

  sqlite3* raw() { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::string error_text(int rc) const;
  template <typename OnRow>
  void run(const std::string& sql, const std::vector<Value>& params, OnRow&& on_row);
};

// A connection borrowed from the pool; returned when this goes out of scope.
class PooledConnection {
 public:
  PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn);
  PooledConnection(PooledConnection&&) = default;
  ~PooledConnection();
  Connection* operator->() { return conn_.get(); }
  Connection& operator*() { return *conn_; }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  static constexpr std::size_t MAX_CONNECTIONS = 5;

  // Opens the pool on `file` (created when missing, mode 0600) and establishes its
  // first connection at once, so an unusable file is reported here.
  static std::shared_ptr<Pool> open(const std::filesystem::path& file,
                                    std::size_t max_connections = MAX_CONNECTIONS);

  // Waits for a free connection (at most max_connections exist at once).
  PooledConnection acquire();

  // One statement on a connection taken for that statement alone.
  std::uint64_t execute(const std::string& sql, const std::vector<Value>& params = {});
  std::vector<Row> fetch_all(const std::string& sql, const std::vector<Value>& params = {});
  std::optional<Row> fetch_optional(const std::string& sql, const std::vector<Value>& params = {});
  Row fetch_one(const std::string& sql, const std::vector<Value>& params = {});

  std::size_t open_connections() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  friend class PooledConnection;
  Pool(std::filesystem::path file, std::size_t max);
  void give_back(std::unique_ptr<Connection> conn);

  std::filesystem::path file_;
  std::size_t max_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::vector<std::unique_ptr<Connection>> idle_;
  std::size_t open_ = 0;
};

// A transaction on one pooled connection: BEGIN now, ROLLBACK unless committed.
// Immediate takes the write lock at once (waiting up to the busy timeout).
class Transaction {
 public:
  enum class Mode { Deferred, Immediate };
  explicit Transaction(PooledConnection conn, Mode mode = Mode::Deferred);
  ~Transaction();
  Connection& conn() { return *conn_; }
  void commit();  // on failure rolls back and throws

 private:
  PooledConnection conn_;
  bool done_ = false;
};

// The four creating statements, exactly as stored in sqlite_master (plus
// "IF NOT EXISTS " and the final ";" and line feed).
extern const char* const CREATE_PROJECTS_SQL;
extern const char* const CREATE_AGENTS_SQL;
extern const char* const CREATE_COMMANDS_SQL;
extern const char* const CREATE_EDITOR_STATE_SQL;

void run_migrations(Pool& pool);
void ensure_column(Connection& conn, const std::string& table, const std::string& column,
                   const std::string& definition);
void initialize_project_sort_order(Connection& conn);

}  // namespace db
