#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The search's full-text ranking, as an FTS5 auxiliary function on one connection.
//
// It gives the same value as FTS5's own bm25() with equal column weights (the table's default
// rank), so "ORDER BY <function>(tracks_fts) LIMIT n" keeps the same best n rows as
// "ORDER BY rank LIMIT n". What bm25() spends its time on is looking up the token count of every
// matching row and counting each phrase's rows again; this keeps both between searches:
//   - row token counts per rowid, dropped for a row when its tracks row (or its index size
//     record) changes, and all dropped on a rollback or when another connection commits;
//   - phrase row counts (for the IDF of queries with several phrases) per phrase text, all
//     dropped on any such change.
// Single-phrase queries skip the IDF altogether: it is a positive factor common to every row.
//
// Everything runs inside SQLite calls on the connection, under its own mutex (serialized mode).
class LibrarySearchRanking
{
public:
    // SQL name of the function: "<name>(tracks_fts, <match text>)". The match text is optional
    // and only keys the phrase-count cache.
    static constexpr const char* functionName = "korvo_rank";

    // Registers the function and the change hooks; nullptr when FTS5 is not compiled in. Destroy
    // it just before closing the connection: it owns a prepared statement, and the function stays
    // registered (pointing at it) until the connection closes.
    static std::unique_ptr<LibrarySearchRanking> install (sqlite3* db);

    ~LibrarySearchRanking();

    LibrarySearchRanking (const LibrarySearchRanking&) = delete;
    LibrarySearchRanking& operator= (const LibrarySearchRanking&) = delete;

private:
    explicit LibrarySearchRanking (sqlite3* db);

    struct QueryData;
    struct Api;

    static void changed (void* self, int op, const char* database, const char* table, sqlite3_int64 rowid);
    static void rolledBack (void* self);

    void forgetAll();
    void checkOtherConnections();
    bool rowTokens (sqlite3_int64 rowid, int& tokens) const;
    void rememberRowTokens (sqlite3_int64 rowid, int tokens);

    sqlite3* db = nullptr;
    sqlite3_stmt* dataVersion = nullptr;
    sqlite3_int64 lastDataVersion = -1;

    static constexpr std::uint16_t unknownTokens = 0xFFFF;
    static constexpr sqlite3_int64 maxRememberedRowid = 32 * 1024 * 1024;
    std::vector<std::uint16_t> tokensByRowid;

    static constexpr size_t maxRememberedPhrases = 256;
    std::map<std::string, sqlite3_int64> phraseRows;
};
