#pragma once

#include <juce_core/juce_core.h>
#include <sqlite3.h>
#include <atomic>
#include <functional>
#include <string>
#include <unordered_map>

// Thin layer over one SQLite connection. Not thread-safe: the owner holds its own
// mutex from preparing a statement until the statement is gone, and across transactions.
// The owner opens the connection and stores the handle in `db`; this class only closes it.
class SqliteUtil
{
public:
    // A prepared statement, moved and never copied. An uncached statement owns its handle;
    // a cached one borrows it from the connection's cache and must be gone before close().
    class Statement
    {
    public:
        Statement() noexcept = default;
        Statement (sqlite3_stmt* handle, bool isCachedHandle, std::atomic<bool>* damageSeen = nullptr) noexcept;
        ~Statement();

        Statement (Statement&& other) noexcept;
        Statement& operator= (Statement&& other) noexcept;
        Statement (const Statement&) = delete;
        Statement& operator= (const Statement&) = delete;

        bool isValid() const noexcept { return stmt != nullptr; }

        void reset();

        // Parameters count from 1.
        void bindText (int index, const juce::String& value);
        void bindInt (int index, int value);
        void bindInt64 (int index, juce::int64 value);
        void bindDouble (int index, double value);
        void bindNull (int index);

        // Columns count from 0.
        int getInt (int column) const;
        juce::int64 getInt64 (int column) const;
        double getDouble (int column) const;
        juce::String getString (int column) const;
        bool isNull (int column) const;

        // One step; true while it yields a row. After completion further steps are refused until reset().
        bool step();

        // One step of an INSERT/UPDATE/DELETE; true on completion (or a row).
        bool execute();

        sqlite3_stmt* stmt = nullptr;
        bool done = false;
        bool cached = false;

    private:
        void release() noexcept;
        void note (int rc) noexcept;
        std::atomic<bool>* damage = nullptr;  // the connection's flag
    };

    SqliteUtil() = default;
    ~SqliteUtil() { close(); }

    SqliteUtil (const SqliteUtil&) = delete;
    SqliteUtil& operator= (const SqliteUtil&) = delete;

    void close();

    bool execute (const juce::String& sql);
    Statement prepare (const juce::String& sql);
    Statement prepareCached (const juce::String& sql);

    bool beginTransaction();
    bool commit();
    bool rollback();

    // Walks every row of `sql` through the callback (which must not step, reset or keep the
    // statement). False when the text does not prepare or a step fails midway.
    bool query (const juce::String& sql, const std::function<void (Statement&)>& rowCallback);

    // Some call on this connection (through this class) met a damaged or foreign file
    // (SQLITE_CORRUPT or SQLITE_NOTADB). It stays set until close(): reads that fail midway only look short.
    bool sawDamagedFile() const noexcept { return damageSeen.load(); }
    void noteResult (int rc) noexcept;

    sqlite3* db = nullptr;
    juce::String lastError;

private:
    // Keyed by the exact UTF-8 bytes of the SQL text; entries live until close().
    std::unordered_map<std::string, sqlite3_stmt*> statementCache;
    std::atomic<bool> damageSeen { false };
};
