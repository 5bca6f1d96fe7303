#pragma once

// The PostgreSQL test cluster of scripts/pg-test-cluster.sh: a real server under an unprivileged
// user on its own port and socket folder. ctest starts one for the whole run (a fixture); a test
// program run by hand starts it at its first PostgreSQL test and stops it when it ends.

#include "TestPaths.h"

#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unistd.h>

class PgTestCluster {
  public:
    static PgTestCluster& instance() {
        static PgTestCluster cluster;
        return cluster;
    }

    // Starts the cluster when none runs. False when the PostgreSQL packages are missing; the reason
    // is then in skipReason(). Throws when a cluster could not be started although they are there.
    bool available() {
        std::lock_guard lock(m_mutex);
        if (m_ready) return true;
        if (!m_skipReason.empty()) return false;
        if (readState() && alive()) return m_ready = true;
        const std::string output = script("start");
        if (!readState()) {
            if (output.find("not installed") != std::string::npos) {
                m_skipReason = "PostgreSQL tests skipped: " + output;
                return false;
            }
            throw std::runtime_error("the PostgreSQL test cluster did not start: " + output);
        }
        m_startedHere = true;
        return m_ready = true;
    }
    const std::string& skipReason() const { return m_skipReason; }

    // A connection setting without a password: the password file says it.
    std::string connection(const std::string& database, bool tcp = false) const {
        return std::string("host=") + (tcp ? "127.0.0.1" : value("KESTA_PG_HOST")) +
               " port=" + value("KESTA_PG_PORT") + " user=" + value("KESTA_PG_USER") + " dbname=" + database +
               " passfile=" + value("KESTA_PG_PASSFILE");
    }
    std::string passfile() const { return value("KESTA_PG_PASSFILE"); }

    // A new empty database for one test, named after it and the process.
    std::string freshDatabase() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("t") + std::to_string(::getpid()) + "_" + info->name();
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        name = name.substr(0, 60);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        run("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)");
        run("CREATE DATABASE " + name);
        return name;
    }

    // Runs SQL as the cluster's owner in the maintenance database; throws on failure.
    void run(const std::string& sql, const std::string& database = "postgres") const {
        PGconn* c = PQconnectdb(connection(database).c_str());
        PQsetNoticeProcessor(
            c, [](void*, const char*) {}, nullptr);
        std::string error;
        if (PQstatus(c) != CONNECTION_OK) {
            error = PQerrorMessage(c);
        } else {
            PGresult* r = PQexec(c, sql.c_str());
            if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
                error = PQresultErrorMessage(r);
            PQclear(r);
        }
        PQfinish(c);
        if (!error.empty()) throw std::runtime_error(sql + ": " + error);
    }

    // The first column of the first row.
    std::string scalar(const std::string& sql, const std::string& database) const {
        PGconn* c = PQconnectdb(connection(database).c_str());
        PGresult* r = PQexec(c, sql.c_str());
        std::string value =
            PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        const std::string error = PQresultStatus(r) == PGRES_TUPLES_OK ? "" : PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
        if (!error.empty()) throw std::runtime_error(sql + ": " + error);
        return value;
    }

    void stopIfStartedHere() {
        std::lock_guard lock(m_mutex);
        if (m_startedHere) script("stop");
        m_startedHere = m_ready = false;
    }

  private:
    static std::string stateFile() { return kestaBinaryDir() + "/tests/pg-test-cluster.env"; }

    std::string script(const std::string& command) const {
        const std::string line = "bash '" + kestaSourceDir() + "/scripts/pg-test-cluster.sh' " + command +
                                 " '" + stateFile() + "' 2>&1";
        std::string output;
        if (FILE* p = ::popen(line.c_str(), "r")) {
            char buf[512];
            while (std::fgets(buf, sizeof buf, p))
                output += buf;
            ::pclose(p);
        }
        return output;
    }

    bool readState() {
        m_state.clear();
        std::ifstream in(stateFile());
        for (std::string line; std::getline(in, line);)
            if (const auto eq = line.find('='); eq != std::string::npos)
                m_state[line.substr(0, eq)] = line.substr(eq + 1);
        return m_state.count("KESTA_PG_PORT") > 0;
    }

    bool alive() const { return PQping(connection("postgres").c_str()) == PQPING_OK; }

    std::string value(const std::string& key) const {
        const auto it = m_state.find(key);
        return it == m_state.end() ? std::string() : it->second;
    }

    std::mutex m_mutex;
    std::map<std::string, std::string> m_state;
    std::string m_skipReason;
    bool m_ready = false;
    bool m_startedHere = false;
};

// Stops a cluster that this program started itself, when the program ends.
class PgTestClusterEnvironment : public ::testing::Environment {
  public:
    void TearDown() override { PgTestCluster::instance().stopIfStartedHere(); }
};
