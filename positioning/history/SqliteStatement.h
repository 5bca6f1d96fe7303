/*
 * Wraps the SQLite C interface so that a failing call ends in a HistoryError carrying SQLite's own
 * message. Statement prepares its SQL once; a caller binds values, steps through rows, reads
 * columns and resets before the next use. Transaction takes the write lock when built and rolls
 * back in its destructor unless commit went through. Both borrow the connection and never close
 * it, so they must be gone before its owner closes it.
 */
#pragma once

// The few pieces every user of the embedded history's file needs: statements prepared once and
// reset after each use, transactions that roll back unless committed, errors as HistoryError.

#include "HistoryStore.h"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace sqlite_store {

[[noreturn]] inline void fail(sqlite3* db, const std::string& what) {
    throw HistoryError(what + ": " + (db ? sqlite3_errmsg(db) : "brak pamięci"));
}

inline void sqliteExec(sqlite3* db, const std::string& sql, const char* what) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The message is copied before it is freed, since the exception outlives SQLite's buffer.
        const std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw HistoryError(std::string(what) + ": " + text);
    }
}

inline void sqliteRollback(sqlite3* db) {
    // SQLite ends a transaction by itself after some errors, and a ROLLBACK would then fail. The
    // result is ignored because this runs inside a destructor.
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// One prepared statement, reset after every use.
class Statement {
  public:
    Statement(sqlite3* db, std::string_view sql) : m_db(db) {
        // The length is passed because a string_view need not end in a zero byte. If this fails
        // the destructor does not run, but SQLite has left m_stmt null, so nothing leaks.
        if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                               &m_stmt, nullptr) != SQLITE_OK)
            fail(db, "baza historii: zapytanie odrzucone");
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1, while the columns read further down count from 0.
    Statement& bind(int i, std::int64_t v) {
        check(sqlite3_bind_int64(m_stmt, i, v));
        return *this;
    }
    Statement& bind(int i, double v) {
        check(sqlite3_bind_double(m_stmt, i, v));
        return *this;
    }
    Statement& bind(int i, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once; the string_view overload relies on
        // it, as its temporary string dies on return.
        check(sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int i, std::string_view v) { return bind(i, std::string(v)); }
    template <typename T> Statement& bind(int i, const std::optional<T>& v) {
        if (!v) {
            check(sqlite3_bind_null(m_stmt, i));
            return *this;
        }
        // A plain int or bool would fit the int64 and double overloads equally well and not
        // compile.
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int>)
            return bind(i, static_cast<std::int64_t>(*v));
        else
            return bind(i, *v);
    }

    // True while there is a row.
    bool step() {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        // Copied before the reset, which may replace the connection's message. Resetting here
        // leaves the statement ready for use even though run() never reaches its own reset.
        const std::string message = sqlite3_errmsg(m_db);
        sqlite3_reset(m_stmt);
        throw HistoryError("baza historii: " + message);
    }
    void reset() {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    // Runs a statement that returns no rows; resets it.
    void run() {
        step();
        reset();
    }

    bool isNull(int c) const { return sqlite3_column_type(m_stmt, c) == SQLITE_NULL; }
    std::int64_t integer(int c) const { return sqlite3_column_int64(m_stmt, c); }
    double real(int c) const { return sqlite3_column_double(m_stmt, c); }
    std::string text(int c) const {
        // The text is fetched before its byte count, because fetching may convert the value and
        // change its length. NULL reads as an empty string; use isNull or optional to tell them
        // apart.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, c));
        return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, c))) : std::string();
    }
    template <typename T> std::optional<T> optional(int c) const {
        if (isNull(c)) return std::nullopt;
        if constexpr (std::is_same_v<T, double>)
            return real(c);
        else
            return static_cast<T>(integer(c));
    }

  private:
    void check(int rc) {
        if (rc != SQLITE_OK) fail(m_db, "baza historii");
    }
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// A transaction that ends in a rollback unless committed.
class Transaction {
  public:
    explicit Transaction(sqlite3* db) : m_db(db) {
        // IMMEDIATE asks for the write lock now, so a busy database shows up here and not halfway
        // through the writes.
        sqliteExec(db, "BEGIN IMMEDIATE", "baza historii zajęta");
    }
    ~Transaction() {
        if (!m_done) sqliteRollback(m_db);
    }
    void commit() {
        sqliteExec(m_db, "COMMIT", "baza historii: zapis nieudany");
        // Set only after COMMIT succeeds: a failed one throws, and the destructor still rolls
        // back.
        m_done = true;
    }

  private:
    sqlite3* m_db;
    bool m_done = false;
};

inline std::int64_t sqliteMicros(Instant t) {
    // Nothing is converted, so the unit is that of Instant's own duration.
    return t.time_since_epoch().count();
}

} // namespace sqlite_store
