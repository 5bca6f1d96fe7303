/*
 * Text goes to the server and text comes back: number and optionalParam turn values into strings,
 * pointers lends them to libpq, and Result turns the fields of the answer back into typed
 * optionals. pgExec and execParams both pass their answer through checked, so a Result they return
 * is from a statement that succeeded. inTransaction builds on this, as a failed statement's
 * exception is what triggers the rollback.
 */
#pragma once

// The few pieces every user of the PostgreSQL history needs: statements with their values bound as
// parameters, results freed when they go, errors as HistoryError.

#include "HistoryStore.h"

#include <libpq-fe.h>

#include <array>
#include <charconv>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pg_store {

// The one key under which servers sharing a database change its schema.
inline constexpr std::int64_t migrationLock = 0x6B65737461486973; // "kestaHis"

// libpq's messages run over several lines (a hint under an error, an error for each address tried);
// err.txt takes one line an entry.
inline std::string oneLine(std::string_view text) {
    std::string line;
    bool broken = false;
    // A separator is written only when text follows a break, so "a\n  b\n" gives "a; b" with
    // nothing trailing.
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            broken = true;
        } else if (broken && (c == ' ' || c == '\t')) {
            // the indentation of a hint
        } else {
            if (broken && !line.empty()) line += "; ";
            broken = false;
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

using Param = std::optional<std::string>;

// Owns one PGresult. A moved-from Result holds null, which PQclear accepts.
class Result {
  public:
    explicit Result(PGresult* r) : m_r(r) {}
    ~Result() { PQclear(m_r); }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    Result(Result&& o) noexcept : m_r(std::exchange(o.m_r, nullptr)) {}

    int rows() const { return PQntuples(m_r); }
    bool isNull(int row, int c) const { return PQgetisnull(m_r, row, c); }
    std::string text(int row, int c) const {
        return std::string(PQgetvalue(m_r, row, c), PQgetlength(m_r, row, c));
    }
    // SQL NULL gives nullopt, while text that does not begin as a number of type T throws.
    template <typename T> std::optional<T> number(int row, int c) const {
        if (isNull(row, c)) return std::nullopt;
        const char* v = PQgetvalue(m_r, row, c);
        T value{};
        if (std::from_chars(v, v + PQgetlength(m_r, row, c), value).ec != std::errc())
            throw HistoryError("baza historii: nieoczekiwana wartość " + text(row, c));
        return value;
    }
    std::optional<bool> boolean(int row, int c) const {
        if (isNull(row, c)) return std::nullopt;
        return PQgetvalue(m_r, row, c)[0] == 't';
    }
    // PQcmdTuples gives an empty string for commands that count no rows; n then stays 0.
    std::size_t affected() const {
        std::size_t n = 0;
        const char* v = PQcmdTuples(m_r);
        std::from_chars(v, v + std::char_traits<char>::length(v), n);
        return n;
    }

  private:
    PGresult* m_r;
};

inline Result checked(pg_conn* conn, PGresult* r, const std::string& what) {
    // Takes ownership first, so the throw below still frees r. libpq returns null when it could
    // not get a result at all, and then only the connection has the message.
    Result result(r);
    const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        throw HistoryError(what + ": " + oneLine(r ? PQresultErrorMessage(r) : PQerrorMessage(conn)));
    return result;
}

// Accepts several statements in one string, which the parameter form in execParams does not.
inline Result pgExec(pg_conn* conn, const std::string& sql, const std::string& what) {
    return checked(conn, PQexec(conn, sql.c_str()), what);
}

// The pointers lead into params, which must outlive their use; an empty optional becomes null,
// libpq's SQL NULL.
inline std::vector<const char*> pointers(const std::vector<Param>& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const Param& p : params)
        values.push_back(p ? p->c_str() : nullptr);
    return values;
}

inline Result execParams(pg_conn* conn, const std::string& sql, const std::vector<Param>& params,
                         const std::string& what) {
    const auto values = pointers(params);
    // No parameter types are given, so the server infers them, or takes them from casts such as
    // $1::bigint.
    return checked(conn,
                   PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                nullptr, nullptr, 0),
                   what);
}

inline Param number(std::int64_t v) {
    return std::to_string(v);
}
// Shortest digits that read back as the same double, whatever the locale: 0.1 gives "0.1".
inline Param number(double v) {
    std::array<char, 32> buf{};
    const auto end = std::to_chars(buf.data(), buf.data() + buf.size(), v).ptr;
    return std::string(buf.data(), end);
}
template <typename T> Param optionalParam(const std::optional<T>& v) {
    if (!v) return std::nullopt;
    // bool and int are picked out because either would be ambiguous between the two number
    // overloads.
    if constexpr (std::is_same_v<T, bool>)
        return std::string(*v ? "t" : "f");
    else if constexpr (std::is_same_v<T, int>)
        return number(static_cast<std::int64_t>(*v));
    else
        return number(*v);
}

inline std::int64_t pgMicros(Instant t) {
    return t.time_since_epoch().count();
}

inline void pgRollback(pg_conn* conn) {
    // The result is not checked, so a failing rollback cannot replace the error being reported.
    if (PQtransactionStatus(conn) != PQTRANS_IDLE) PQclear(PQexec(conn, "ROLLBACK"));
}

// Runs what the function does in one transaction, rolled back on a failure.
template <typename F> void inTransaction(pg_conn* conn, F&& work) {
    try {
        // Must not be nested: PostgreSQL only warns about a second BEGIN, and the inner COMMIT
        // would end the outer transaction.
        pgExec(conn, "BEGIN", "baza historii");
        work();
        pgExec(conn, "COMMIT", "baza historii: zapis nieudany");
    } catch (...) {
        pgRollback(conn);
        throw;
    }
}

} // namespace pg_store
