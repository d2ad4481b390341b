/*
 * Runs SQL over one connection and hands out statements that give back their handles by
 * themselves. prepare() yields a Statement that finalises its handle when it goes, while
 * prepareCached() lends one from statementCache, which is reset and kept. Failed codes from
 * preparing and running SQL go through one damage test, whose flag stays up until close(). The
 * connection's own calls leave an error text in lastError; a Statement's step() and execute()
 * answer only true or false. close() finalises the cached handles before it lets the connection
 * go.
 */
#include "Utils/SqliteUtil.h"

namespace
{
const char* const notOpenMessage = "Database not open";
}

//==============================================================================
namespace
{
// Extended result codes keep the primary code in their low byte and add detail above it, so the
// mask catches the variants too: SQLITE_CORRUPT_VTAB is 267, and 267 & 0xff is 11, SQLITE_CORRUPT.
bool meansDamagedFile (int rc) noexcept
{
    return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_NOTADB;
}
} // namespace

// A null handle is never marked cached and makes an invalid statement. The flag behind damageSeen
// is borrowed, so the connection object has to outlive a statement that was given it.
SqliteUtil::Statement::Statement (sqlite3_stmt* handle, bool isCachedHandle, std::atomic<bool>* damageSeen) noexcept
    : stmt (handle), cached (handle != nullptr && isCachedHandle), damage (damageSeen)
{
}

void SqliteUtil::Statement::note (int rc) noexcept
{
    if (damage != nullptr && meansDamagedFile (rc))
        damage->store (true);
}

// Only raises the flag; a later good result does not lower it.
void SqliteUtil::noteResult (int rc) noexcept
{
    if (meansDamagedFile (rc))
        damageSeen.store (true);
}

SqliteUtil::Statement::~Statement()
{
    release();
}

SqliteUtil::Statement::Statement (Statement&& other) noexcept
    : stmt (other.stmt), done (other.done), cached (other.cached), damage (other.damage)
{
    // The source is emptied so that its destructor neither finalises nor resets the handle now
    // held here.
    other.stmt = nullptr;
    other.done = false;
    other.cached = false;
}

SqliteUtil::Statement& SqliteUtil::Statement::operator= (Statement&& other) noexcept
{
    // Moving a statement onto itself would otherwise release the handle and then keep nothing.
    if (this != &other)
    {
        release();
        stmt = other.stmt;
        done = other.done;
        cached = other.cached;
        damage = other.damage;
        other.stmt = nullptr;
        other.done = false;
        other.cached = false;
    }

    return *this;
}

void SqliteUtil::Statement::release() noexcept
{
    if (stmt != nullptr)
    {
        if (cached)
        {
            // Leave the handle prepared in the cache, ready for the next user.
            sqlite3_reset (stmt);
            // sqlite3_reset keeps the bound values; without this the next user would inherit any
            // parameter it does not bind.
            sqlite3_clear_bindings (stmt);
        }
        else
        {
            sqlite3_finalize (stmt);
        }
    }

    stmt = nullptr;
    done = false;
    cached = false;
}

void SqliteUtil::Statement::reset()
{
    if (stmt == nullptr)
        return;

    sqlite3_reset (stmt);
    sqlite3_clear_bindings (stmt);
    done = false;
}

void SqliteUtil::Statement::bindText (int index, const juce::String& value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since the string may be gone before the
    // statement runs.
    if (stmt != nullptr)
        sqlite3_bind_text (stmt, index, value.toRawUTF8(), -1, SQLITE_TRANSIENT);
}

void SqliteUtil::Statement::bindInt (int index, int value)
{
    if (stmt != nullptr)
        sqlite3_bind_int (stmt, index, value);
}

void SqliteUtil::Statement::bindInt64 (int index, juce::int64 value)
{
    if (stmt != nullptr)
        sqlite3_bind_int64 (stmt, index, (sqlite3_int64) value);
}

void SqliteUtil::Statement::bindDouble (int index, double value)
{
    if (stmt != nullptr)
        sqlite3_bind_double (stmt, index, value);
}

void SqliteUtil::Statement::bindNull (int index)
{
    if (stmt != nullptr)
        sqlite3_bind_null (stmt, index);
}

// SQL NULL also reads as 0 here; isNull() tells the two apart.
int SqliteUtil::Statement::getInt (int column) const
{
    return stmt != nullptr ? sqlite3_column_int (stmt, column) : 0;
}

juce::int64 SqliteUtil::Statement::getInt64 (int column) const
{
    return stmt != nullptr ? (juce::int64) sqlite3_column_int64 (stmt, column) : 0;
}

double SqliteUtil::Statement::getDouble (int column) const
{
    return stmt != nullptr ? sqlite3_column_double (stmt, column) : 0.0;
}

juce::String SqliteUtil::Statement::getString (int column) const
{
    if (stmt == nullptr || column < 0 || column >= sqlite3_column_count (stmt))
        return {};

    // The text is fetched before its length: fetching may convert the value to UTF-8, and the byte
    // count is then that of the converted text.
    auto* text = reinterpret_cast<const char*> (sqlite3_column_text (stmt, column));
    const int bytes = sqlite3_column_bytes (stmt, column);

    if (text == nullptr || bytes <= 0 || text[0] == 0)
        return {};

    return juce::String::fromUTF8 (text, bytes);
}

bool SqliteUtil::Statement::isNull (int column) const
{
    if (stmt == nullptr || column < 0 || column >= sqlite3_column_count (stmt))
        return true;

    return sqlite3_column_type (stmt, column) == SQLITE_NULL;
}

bool SqliteUtil::Statement::step()
{
    // SQLite would start a finished statement over on the next step; `done` stops that, so rows
    // are not walked twice. An error returns false as well, without setting `done`.
    if (stmt == nullptr || done)
        return false;

    const int rc = sqlite3_step (stmt);

    if (rc == SQLITE_ROW)
    {
        done = false;
        return true;
    }

    if (rc == SQLITE_DONE)
        done = true;
    else
        note (rc);

    return false;
}

bool SqliteUtil::Statement::execute()
{
    if (stmt == nullptr || done)
        return false;

    const int rc = sqlite3_step (stmt);

    if (rc == SQLITE_DONE)
    {
        done = true;
        return true;
    }

    note (rc);
    // A row counts as success, as from INSERT with RETURNING, but leaves the statement unfinished.
    return rc == SQLITE_ROW;
}

//==============================================================================
void SqliteUtil::close()
{
    if (db == nullptr)
        return;

    for (auto& entry : statementCache)
        if (entry.second != nullptr)
            sqlite3_finalize (entry.second);

    statementCache.clear();
    // A statement still held elsewhere would make sqlite3_close refuse and leave the file open
    // (and its log unmerged); the _v2 form closes as soon as the last one is finalised.
    sqlite3_close_v2 (db);
    db = nullptr;
    damageSeen.store (false);
}

bool SqliteUtil::execute (const juce::String& sql)
{
    if (db == nullptr)
    {
        lastError = notOpenMessage;
        return false;
    }

    // SQLite allocates the message, so both outcomes free it; sqlite3_free accepts null.
    char* message = nullptr;
    const int rc = sqlite3_exec (db, sql.toRawUTF8(), nullptr, nullptr, &message);
    noteResult (rc);

    if (rc == SQLITE_OK)
    {
        sqlite3_free (message);
        return true;
    }

    if (message != nullptr)
    {
        lastError = juce::String::fromUTF8 (message);
        sqlite3_free (message);
    }
    else
    {
        lastError = juce::String::fromUTF8 (sqlite3_errmsg (db));
    }

    return false;
}

SqliteUtil::Statement SqliteUtil::prepare (const juce::String& sql)
{
    if (db == nullptr)
    {
        lastError = notOpenMessage;
        return {};
    }

    sqlite3_stmt* handle = nullptr;

    if (const int rc = sqlite3_prepare_v2 (db, sql.toRawUTF8(), -1, &handle, nullptr); rc != SQLITE_OK)
    {
        noteResult (rc);
        lastError = juce::String::fromUTF8 (sqlite3_errmsg (db));
        sqlite3_finalize (handle);
        return {};
    }

    // Text with no statement in it (only spaces or comments) prepares to null.
    if (handle == nullptr)
    {
        lastError = "No SQL statement in text";
        return {};
    }

    return Statement (handle, false, &damageSeen);
}

SqliteUtil::Statement SqliteUtil::prepareCached (const juce::String& sql)
{
    if (db == nullptr)
    {
        lastError = notOpenMessage;
        return {};
    }

    std::string key (sql.toRawUTF8(), sql.getNumBytesAsUTF8());

    auto found = statementCache.find (key);

    if (found != statementCache.end() && found->second != nullptr)
    {
        // The earlier user may have left it mid-run. Two live statements for the same text would
        // share this one handle, and the second request would rewind the first.
        sqlite3_reset (found->second);
        sqlite3_clear_bindings (found->second);
        return Statement (found->second, true, &damageSeen);
    }

    auto fresh = prepare (sql);

    if (fresh.stmt == nullptr)
        return {};

    // Hand the handle over to the cache.
    sqlite3_stmt* handle = fresh.stmt;
    // Without this the destructor of `fresh` would finalise the handle the cache is about to keep.
    fresh.stmt = nullptr;
    statementCache[std::move (key)] = handle;
    return Statement (handle, true, &damageSeen);
}

bool SqliteUtil::beginTransaction() { return execute ("BEGIN TRANSACTION;"); }
bool SqliteUtil::commit()           { return execute ("COMMIT;"); }
bool SqliteUtil::rollback()         { return execute ("ROLLBACK;"); }

// Steps the handle directly because Statement::step() returns false both at the end and on an
// error, and here the two must differ.
bool SqliteUtil::query (const juce::String& sql, const std::function<void (Statement&)>& rowCallback)
{
    auto statement = prepare (sql);

    if (statement.stmt == nullptr)
        return false;

    for (;;)
    {
        const int rc = sqlite3_step (statement.stmt);

        if (rc == SQLITE_ROW)
        {
            statement.done = false;

            if (rowCallback)
                rowCallback (statement);

            continue;
        }

        if (rc == SQLITE_DONE)
        {
            statement.done = true;
            return true;
        }

        // A failed step (busy, corrupt, interrupted) leaves the rows incomplete: report it.
        noteResult (rc);
        lastError = juce::String::fromUTF8 (sqlite3_errmsg (db));
        return false;
    }
}
