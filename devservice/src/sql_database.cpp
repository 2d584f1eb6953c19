/*
 * Wraps one SQLite connection behind a recursive mutex so that request threads can share it. Every
 * statement runs through _run. It prepares the statement, binds the initializer-list values as
 * positional parameters 1, 2, ... and steps it until SQLite reports done; for query it also copies
 * each result row into SqlRow variants. insert reads the last rowid while it still holds the lock,
 * so another thread's insert cannot come in between. Transaction takes the same lock for its whole
 * life and issues BEGIN IMMEDIATE, so the owning thread's calls re-enter the mutex while other
 * threads wait. SQLite errors become std::runtime_error carrying the connection's message.
 */
#include "sql_database.h"

#include <stdexcept>

#include <sqlite3.h>

namespace {

// Reads the connection's latest error text, so it must run right after the failing call and before
// any other call on the handle.
[[noreturn]] void fail(sqlite3* handle, std::string_view what) {
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(handle));
}

// Finalises the statement however the call ends.
struct StatementGuard {
    sqlite3_stmt* statement = nullptr;
    // sqlite3_finalize accepts a null statement, so the guard does no harm when prepare failed
    // before assigning one.
    ~StatementGuard() { sqlite3_finalize(statement); }
};

// Dispatches on the variant's active alternative; the last branch can only be std::string because
// the other three are tested first.
void bindValue(sqlite3* handle, sqlite3_stmt* statement, int index, const SqlValue& value) {
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::nullptr_t>(value)) {
        rc = sqlite3_bind_null(statement, index);
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        rc = sqlite3_bind_int64(statement, index, *integer);
    } else if (const auto* real = std::get_if<double>(&value)) {
        rc = sqlite3_bind_double(statement, index, *real);
    } else {
        const auto& text = std::get<std::string>(value);
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's string may go away before
        // the step. Passing the size means no terminator is needed and embedded zero bytes are
        // kept.
        rc = sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) {
        fail(handle, "bind");
    }
}

// Builds the variant from the column's storage class in the current row; BLOB values fall into the
// default branch and come back as a string of their bytes.
SqlValue columnValue(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
        return nullptr;
    case SQLITE_INTEGER:
        return static_cast<std::int64_t>(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, column);
    default: {
        const auto* bytes = sqlite3_column_text(statement, column);
        // The size is read after sqlite3_column_text so that it matches the converted text, and it
        // keeps embedded zero bytes.
        const int size = sqlite3_column_bytes(statement, column);
        return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    }
    }
}

} // namespace

bool SqlRow::isNull(std::size_t column) const {
    return std::holds_alternative<std::nullptr_t>(_values.at(column));
}

// Reals are truncated toward zero, so 2.9 becomes 2; text and NULL give 0 rather than throwing,
// and a column past the end throws std::out_of_range from at().
std::int64_t SqlRow::integer(std::size_t column) const {
    const auto& value = _values.at(column);
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        return *integer;
    }
    if (const auto* real = std::get_if<double>(&value)) {
        return static_cast<std::int64_t>(*real);
    }
    return 0;
}

// Integers are written in decimal, so 42 becomes "42"; doubles and NULL give an empty string.
std::string SqlRow::text(std::size_t column) const {
    const auto& value = _values.at(column);
    if (const auto* text = std::get_if<std::string>(&value)) {
        return *text;
    }
    if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        return std::to_string(*integer);
    }
    return {};
}

SqlDatabase::SqlDatabase(const std::filesystem::path& file) {
    // Creates the file if it is absent; FULLMUTEX also serialises use of the handle inside SQLite.
    if (sqlite3_open_v2(file.c_str(), &_handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can return a handle even when it fails, so the handle is closed here; a
        // null handle means SQLite could not allocate one.
        const std::string message = _handle ? sqlite3_errmsg(_handle) : "out of memory";
        sqlite3_close(_handle);
        throw std::runtime_error("cannot open database " + file.string() + ": " + message);
    }
    // A statement waits up to 5000 ms for a lock held by another connection before it fails as
    // busy.
    sqlite3_busy_timeout(_handle, 5000);
    // SQLite turns foreign keys off by default for each connection, so they are switched on at
    // every open.
    executeScript("PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL;");
}

SqlDatabase::~SqlDatabase() {
    sqlite3_close(_handle);
}

// sqlite3_exec runs each statement in the text in turn, so a script may hold several statements
// separated by semicolons.
void SqlDatabase::executeScript(std::string_view sql) {
    std::lock_guard lock(_mutex);
    const std::string text(sql);
    if (sqlite3_exec(_handle, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(_handle, "script");
    }
}

int SqlDatabase::execute(std::string_view sql, std::initializer_list<SqlValue> parameters) {
    return _run(sql, parameters, nullptr);
}

std::vector<SqlRow> SqlDatabase::query(std::string_view sql, std::initializer_list<SqlValue> parameters) {
    std::vector<SqlRow> rows;
    _run(sql, parameters, &rows);
    return rows;
}

// The lock is taken before _run and held until the rowid is read; because the mutex is recursive,
// _run can lock it again.
std::int64_t SqlDatabase::insert(std::string_view sql, std::initializer_list<SqlValue> parameters) {
    std::lock_guard lock(_mutex);
    _run(sql, parameters, nullptr);
    return sqlite3_last_insert_rowid(_handle);
}

// rows is null for execute and insert, yet the statement is still stepped to SQLITE_DONE so that
// its effects happen. Only the first statement in sql is prepared, because the tail pointer is not
// kept.
int SqlDatabase::_run(std::string_view sql, std::initializer_list<SqlValue> parameters, std::vector<SqlRow>* rows) {
    std::lock_guard lock(_mutex);
    StatementGuard guard;
    if (sqlite3_prepare_v2(_handle, sql.data(), static_cast<int>(sql.size()), &guard.statement, nullptr) != SQLITE_OK) {
        fail(_handle, "prepare");
    }
    int index = 1;
    for (const auto& value : parameters) {
        bindValue(_handle, guard.statement, index++, value);
    }
    for (;;) {
        const int rc = sqlite3_step(guard.statement);
        if (rc == SQLITE_DONE) {
            break;
        }
        if (rc != SQLITE_ROW) {
            fail(_handle, "step");
        }
        if (rows) {
            const int columns = sqlite3_column_count(guard.statement);
            std::vector<SqlValue> values;
            values.reserve(static_cast<std::size_t>(columns));
            for (int column = 0; column < columns; ++column) {
                values.push_back(columnValue(guard.statement, column));
            }
            rows->emplace_back(std::move(values));
        }
    }
    // Gives the rows changed by the latest INSERT, UPDATE or DELETE on the connection; query
    // throws this value away.
    return sqlite3_changes(_handle);
}

// The lock is taken in the member initialiser before BEGIN, so no other thread can run statements
// between BEGIN and the owner's calls.
SqlDatabase::Transaction::Transaction(SqlDatabase& database) : _database(database), _lock(database._mutex) {
    _database.executeScript("BEGIN IMMEDIATE");
}

// Rolls back whenever commit was not reached, including when an exception leaves the scope. The
// result of ROLLBACK is ignored because throwing from a destructor during unwinding would
// terminate the program.
SqlDatabase::Transaction::~Transaction() {
    if (!_done) {
        sqlite3_exec(_database._handle, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}

// _done is set only after COMMIT succeeds; if COMMIT throws, the destructor still rolls back.
void SqlDatabase::Transaction::commit() {
    _database.executeScript("COMMIT");
    _done = true;
}
