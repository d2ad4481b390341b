/*
 * Runs SqliteUtil and its Statement handles against a small in-memory database that the fixture
 * builds anew for each test. Ownership is judged from outside: countLiveStatements asks SQLite
 * which handles the connection still holds, so a leaked or doubled statement shows as a changed
 * count. Cached statements stay in that count after their Statement object goes, while uncached
 * ones leave it at scope end. The last test works on a file instead, because a second connection
 * has to reach the same database.
 */
#include <gtest/gtest.h>
#include "Support/TestUtil.h"
#include "Utils/SqliteUtil.h"

namespace
{
// Walks SQLite's own list of the connection's prepared statements; a null start gives the first
// one. Finalized handles are no longer in the list, so the count needs no help from SqliteUtil.
int countLiveStatements (sqlite3* db)
{
    int n = 0;
    for (auto* s = sqlite3_next_stmt (db, nullptr); s != nullptr; s = sqlite3_next_stmt (db, s))
        ++n;
    return n;
}

class SqliteUtilTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A plain :memory: database belongs to its connection alone, so no rows pass from one test
        // to the next. A fatal failure here makes gtest skip the test body.
        ASSERT_EQ (sqlite3_open_v2 (":memory:", &sql.db,
                                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr),
                   SQLITE_OK);
        // The table starts empty, so the ids come out as a = 1, b = 2 and c = 3; later tests rely
        // on these and on c having a NULL score.
        ASSERT_TRUE (sql.execute ("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, score REAL);"
                                  "INSERT INTO t (name, score) VALUES ('a', 1.5), ('b', 2.5), ('c', NULL);"));
    }

    // Gives -1 when the query fails, which no real count can equal. The statement is uncached, so
    // calling this leaves the number of live statements unchanged.
    int rowCount()
    {
        auto s = sql.prepare ("SELECT COUNT(*) FROM t");
        return s.step() ? s.getInt (0) : -1;
    }

    SqliteUtil sql;
};
} // namespace

TEST_F (SqliteUtilTest, CachedStatementIsReusedWithBindingsCleared)
{
    // One bind fills both uses of ?1. With 3 bound just c matches; with NULL the second condition
    // is true for every row, so the result shows whether an old binding survived.
    const juce::String text = "SELECT name FROM t WHERE id >= ?1 OR ?1 IS NULL ORDER BY id";
    sqlite3_stmt* first = nullptr;

    {
        auto s = sql.prepareCached (text);
        ASSERT_NE (s.stmt, nullptr);
        EXPECT_TRUE (s.cached);
        s.bindInt (1, 3);
        ASSERT_TRUE (s.step());
        EXPECT_EQ (s.getString (0), "c");
        first = s.stmt;
        // Left mid-walk on purpose: the next user must start from the first row.
    }

    // Counted after the first handle left its scope: the cached statement must still be included.
    const int live = countLiveStatements (sql.db);

    auto again = sql.prepareCached (text);
    EXPECT_EQ (again.stmt, first);
    EXPECT_EQ (countLiveStatements (sql.db), live) << "a cached text must not be prepared again";

    // Binding from the earlier use is gone (NULL), so every row comes back, from the start.
    juce::StringArray names;
    // A leftover 3 would yield c alone, and a walk that was not reset would carry on after c and
    // yield nothing.
    while (again.step())
        names.add (again.getString (0));
    EXPECT_EQ (names.joinIntoString (","), "a,b,c");
}

TEST_F (SqliteUtilTest, CacheKeyIsTheExactText)
{
    // The texts mean the same to SQL and differ in letter case or one space. All three stay in
    // scope together, so their pointers can be compared as distinct live handles.
    auto a = sql.prepareCached ("SELECT 1");
    auto b = sql.prepareCached ("select 1");
    auto c = sql.prepareCached ("SELECT  1");
    EXPECT_NE (a.stmt, b.stmt);
    EXPECT_NE (a.stmt, c.stmt);
    EXPECT_NE (b.stmt, c.stmt);
    EXPECT_EQ (countLiveStatements (sql.db), 3);
}

TEST_F (SqliteUtilTest, FailedPrepareCachedStoresNothingAndRetries)
{
    // Table later does not exist yet, so compiling this text fails now and succeeds once the table
    // is created. A remembered failure would show as a null handle on the second attempt.
    const juce::String text = "INSERT INTO later (v) VALUES (?1)";
    const int before = countLiveStatements (sql.db);

    auto bad = sql.prepareCached (text);
    EXPECT_EQ (bad.stmt, nullptr);
    EXPECT_FALSE (bad.cached);
    EXPECT_TRUE (sql.lastError.contains ("no such table")) << sql.lastError;
    EXPECT_EQ (countLiveStatements (sql.db), before);

    ASSERT_TRUE (sql.execute ("CREATE TABLE later (v INTEGER)"));

    {
        auto good = sql.prepareCached (text);
        ASSERT_NE (good.stmt, nullptr);
        good.bindInt (1, 7);
        EXPECT_TRUE (good.execute());
    }

    // lastError is never cleared by success.
    EXPECT_TRUE (sql.lastError.contains ("no such table"));
    auto check = sql.prepare ("SELECT v FROM later");
    ASSERT_TRUE (check.step());
    EXPECT_EQ (check.getInt (0), 7);
}

TEST_F (SqliteUtilTest, UncachedStatementIsFinalizedAndMovesTransferOwnership)
{
    const int before = countLiveStatements (sql.db);
    {
        auto s = sql.prepare ("SELECT 1");
        EXPECT_FALSE (s.cached);
        EXPECT_EQ (countLiveStatements (sql.db), before + 1);

        // The move must null the source: with two owners the same handle would be finalized twice.
        SqliteUtil::Statement moved (std::move (s));
        EXPECT_EQ (s.stmt, nullptr);
        EXPECT_FALSE (s.step());
        EXPECT_TRUE (moved.step());

        // Assigning over a live statement finalizes the old handle.
        moved = sql.prepare ("SELECT 2");
        // Still one above the start, not two: SELECT 2 has taken the place of SELECT 1.
        EXPECT_EQ (countLiveStatements (sql.db), before + 1);
        ASSERT_TRUE (moved.step());
        EXPECT_EQ (moved.getInt (0), 2);
    }
    EXPECT_EQ (countLiveStatements (sql.db), before);
}

TEST_F (SqliteUtilTest, CompletedStatementRefusesStepsUntilReset)
{
    auto insert = sql.prepare ("INSERT INTO t (name) VALUES ('x')");
    EXPECT_TRUE (insert.execute());
    EXPECT_TRUE (insert.done);
    // SQLite normally restarts a finished statement on the next step, which would insert a second
    // x. The done flag makes the wrapper refuse until reset is called.
    EXPECT_FALSE (insert.execute());
    EXPECT_FALSE (insert.step());
    EXPECT_EQ (rowCount(), 4) << "a refused execute must not run the statement again";

    insert.reset();
    EXPECT_FALSE (insert.done);
    EXPECT_TRUE (insert.execute());
    EXPECT_EQ (rowCount(), 5);

    auto select = sql.prepare ("SELECT id FROM t WHERE id = 1");
    EXPECT_TRUE (select.step());
    // Row 1 was the only match, so this step reaches the end and sets done; the one after is
    // refused instead of starting over at row 1.
    EXPECT_FALSE (select.step());
    EXPECT_TRUE (select.done);
    EXPECT_FALSE (select.step());
    select.reset();
    EXPECT_TRUE (select.step());
}

TEST_F (SqliteUtilTest, FailedStepIsFalseAndKeepsDoneState)
{
    // Id 1 already belongs to a, so the primary key rejects the row. done stays false because the
    // statement failed rather than ran to its end.
    auto dup = sql.prepare ("INSERT INTO t (id, name) VALUES (1, 'dup')");
    EXPECT_FALSE (dup.execute());
    EXPECT_FALSE (dup.done);
    EXPECT_EQ (rowCount(), 3);
}

TEST_F (SqliteUtilTest, GettersTellNullFromEmptyAndReadUtf8)
{
    ASSERT_TRUE (sql.execute ("INSERT INTO t (id, name, score) VALUES (10, '', 0.25)"));

    // The parameter is selected as column 3, so the bound text comes back with each row. The ORDER
    // BY fixes which row the first step meets.
    auto s = sql.prepare ("SELECT name, score, id, ?1 FROM t WHERE id IN (3, 10) ORDER BY id");
    // Holds UTF-8 sequences of two, three and four bytes, so a round trip that handles just the
    // short ones fails.
    const juce::String unicode = juce::CharPointer_UTF8 ("Bj\xc3\xb6rk \xe2\x80\x93 J\xc3\xb3ga \xf0\x9f\x8e\xb5");
    s.bindText (1, unicode);

    ASSERT_TRUE (s.step()); // id 3: name 'c', score NULL
    EXPECT_TRUE (s.isNull (1));
    EXPECT_TRUE (s.getString (1).isEmpty());
    EXPECT_DOUBLE_EQ (s.getDouble (1), 0.0);
    EXPECT_EQ (s.getString (3), unicode);
    // The columns run from 0 to 3; an index outside them reads as NULL or as an empty string.
    EXPECT_TRUE (s.isNull (99));
    EXPECT_TRUE (s.getString (99).isEmpty());
    EXPECT_TRUE (s.getString (-1).isEmpty());

    ASSERT_TRUE (s.step()); // id 10: empty name, not NULL
    EXPECT_FALSE (s.isNull (0));
    EXPECT_TRUE (s.getString (0).isEmpty());
    EXPECT_DOUBLE_EQ (s.getDouble (1), 0.25);
    EXPECT_EQ (s.getInt64 (2), 10);

    auto big = sql.prepare ("SELECT ?1");
    // 2^40 needs more than 32 bits, so narrowing on the way in or out would lose it. The cast
    // applies before the shift, which keeps the shift itself in 64 bits.
    big.bindInt64 (1, (juce::int64) 1 << 40);
    ASSERT_TRUE (big.step());
    EXPECT_EQ (big.getInt64 (0), (juce::int64) 1 << 40);
}

TEST_F (SqliteUtilTest, QueryWalksRowsAndReportsFailures)
{
    juce::StringArray names;
    EXPECT_TRUE (sql.query ("SELECT name FROM t ORDER BY id", [&] (SqliteUtil::Statement& row) {
        names.add (row.getString (0));
    }));
    EXPECT_EQ (names.joinIntoString (","), "a,b,c");

    int calls = 0;
    // Finding no rows is still success; the callback is simply not called.
    EXPECT_TRUE (sql.query ("SELECT name FROM t WHERE id > 100", [&] (SqliteUtil::Statement&) { ++calls; }));
    EXPECT_EQ (calls, 0);

    // An empty callback is accepted too, and the query still reports success.
    EXPECT_TRUE (sql.query ("SELECT name FROM t", nullptr));

    EXPECT_FALSE (sql.query ("SELEKT nothing", [&] (SqliteUtil::Statement&) { ++calls; }));
    EXPECT_EQ (calls, 0);
    EXPECT_TRUE (sql.lastError.contains ("syntax error")) << sql.lastError;

    // The second row fails to evaluate: the walk stops and the partial result is not reported as success.
    ASSERT_TRUE (sql.execute ("CREATE TABLE j (k INTEGER, v TEXT);"
                              "INSERT INTO j VALUES (1, '[1]'), (2, '{broken'), (3, '[3]');"));
    std::vector<int> keys;
    // Row 1 reaches the callback before json() fails on the text of row 2, and row 3 is never
    // read, so keys holds just 1.
    EXPECT_FALSE (sql.query ("SELECT k, json(v) FROM j", [&] (SqliteUtil::Statement& row) {
        keys.push_back (row.getInt (0));
    }));
    EXPECT_EQ (keys, std::vector<int> { 1 });
    EXPECT_TRUE (sql.lastError.containsIgnoreCase ("json")) << sql.lastError;

    EXPECT_EQ (countLiveStatements (sql.db), 0) << "query must finalize its statement";
}

TEST_F (SqliteUtilTest, TransactionsDoNotNest)
{
    ASSERT_TRUE (sql.beginTransaction());
    // The refused second begin leaves the first transaction open, which is why the rollback below
    // still succeeds.
    EXPECT_FALSE (sql.beginTransaction());
    EXPECT_TRUE (sql.lastError.contains ("within a transaction")) << sql.lastError;

    ASSERT_TRUE (sql.execute ("INSERT INTO t (name) VALUES ('rolled back')"));
    EXPECT_TRUE (sql.rollback());
    EXPECT_EQ (rowCount(), 3);
    // The transaction has already ended, so neither a rollback nor a commit has anything to act
    // on.
    EXPECT_FALSE (sql.rollback());
    EXPECT_FALSE (sql.commit());

    ASSERT_TRUE (sql.beginTransaction());
    {
        auto insert = sql.prepareCached ("INSERT INTO t (name) VALUES (?1)");
        for (auto* name : { "p", "q" })
        {
            // SQLite refuses to bind to a statement that has been stepped and not reset, so the
            // reset must come before the bind for q.
            insert.reset();
            insert.bindText (1, name);
            ASSERT_TRUE (insert.execute());
        }
    }
    EXPECT_TRUE (sql.commit());
    EXPECT_EQ (rowCount(), 5);
}

TEST_F (SqliteUtilTest, ClosedConnectionFailsEveryOperation)
{
    sql.close();
    EXPECT_EQ (sql.db, nullptr);
    sql.close(); // harmless

    // Clears the message after each check, because lastError outlives later calls and an old text
    // would satisfy the next one.
    auto expectNotOpen = [&] (bool ok) {
        EXPECT_FALSE (ok);
        EXPECT_EQ (sql.lastError, "Database not open");
        sql.lastError = {};
    };

    expectNotOpen (sql.execute ("SELECT 1"));
    expectNotOpen (sql.prepare ("SELECT 1").stmt != nullptr);
    expectNotOpen (sql.prepareCached ("SELECT 1").stmt != nullptr);
    expectNotOpen (sql.beginTransaction());
    expectNotOpen (sql.query ("SELECT 1", [] (SqliteUtil::Statement&) {}));

    // A Statement without a handle still takes every call: binds and reset do nothing, steps fail,
    // and the getters give zero, empty or NULL.
    SqliteUtil::Statement empty = sql.prepare ("SELECT 1");
    empty.bindText (1, "x");
    empty.bindInt (1, 1);
    empty.reset();
    EXPECT_FALSE (empty.step());
    EXPECT_FALSE (empty.execute());
    EXPECT_EQ (empty.getInt (0), 0);
    EXPECT_EQ (empty.getInt64 (0), 0);
    EXPECT_TRUE (empty.getString (0).isEmpty());
    EXPECT_TRUE (empty.isNull (0));
}

TEST (SqliteUtil, CloseFinalizesCachedStatementsAndReleasesTheFile)
{
    korvotest::TempDir dir;
    const auto path = dir.file ("lock.db").getFullPathName();

    SqliteUtil sql;
    ASSERT_EQ (sqlite3_open_v2 (path.toRawUTF8(), &sql.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
    // In exclusive mode the lock taken by these writes is kept after they finish, until the
    // connection closes.
    ASSERT_TRUE (sql.execute ("PRAGMA locking_mode=EXCLUSIVE; CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1);"));
    {
        auto s = sql.prepareCached ("SELECT v FROM t");
        ASSERT_TRUE (s.step());
    }
    {
        auto s = sql.prepareCached ("INSERT INTO t VALUES (?1)");
        s.bindInt (1, 2);
        ASSERT_TRUE (s.execute());
    }
    EXPECT_EQ (countLiveStatements (sql.db), 2);

    // With a cached handle left unfinalized the close would fail and the exclusive lock would stay.
    sql.close();

    sqlite3* other = nullptr;
    ASSERT_EQ (sqlite3_open_v2 (path.toRawUTF8(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Opening a file needs no lock, so the check rests on this write; with no busy timeout set it
    // fails at once if the lock remains.
    EXPECT_EQ (sqlite3_exec (other, "INSERT INTO t VALUES (3)", nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg (other);
    sqlite3_close (other);
}
