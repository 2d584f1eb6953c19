#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

// One value read from or bound into a statement.
using SqlValue = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// One result row; columns in the order of the SELECT.
class SqlRow {
public:
    explicit SqlRow(std::vector<SqlValue> values) : _values(std::move(values)) {}

    bool isNull(std::size_t column) const;
    std::int64_t integer(std::size_t column) const;
    std::string text(std::size_t column) const;

private:
    std::vector<SqlValue> _values;
};

// A SQLite connection shared by all request threads. Every call takes the connection's lock; a Transaction holds it
// for several calls. Values only ever reach SQL as bound parameters.
class SqlDatabase {
public:
    explicit SqlDatabase(const std::filesystem::path& file);
    ~SqlDatabase();
    SqlDatabase(const SqlDatabase&) = delete;
    SqlDatabase& operator=(const SqlDatabase&) = delete;

    // Runs statements without parameters (schema creation).
    void executeScript(std::string_view sql);
    // Runs one statement; returns the number of rows changed.
    int execute(std::string_view sql, std::initializer_list<SqlValue> parameters = {});
    std::vector<SqlRow> query(std::string_view sql, std::initializer_list<SqlValue> parameters = {});
    std::int64_t insert(std::string_view sql, std::initializer_list<SqlValue> parameters = {});

    // Holds the connection for its lifetime and commits on commit(); rolls back otherwise.
    class Transaction {
    public:
        explicit Transaction(SqlDatabase& database);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void commit();

    private:
        SqlDatabase& _database;
        std::unique_lock<std::recursive_mutex> _lock;
        bool _done = false;
    };

private:
    int _run(std::string_view sql, std::initializer_list<SqlValue> parameters, std::vector<SqlRow>* rows);

    sqlite3* _handle = nullptr;
    std::recursive_mutex _mutex;
};
