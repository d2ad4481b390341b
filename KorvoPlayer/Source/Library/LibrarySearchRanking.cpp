/*
 * Scores each matching row of a full-text query with the bm25 formula. install registers Api::rank
 * with FTS5 and sets the connection's update and rollback hooks. At a query's first row, rank
 * calls prepareQuery, which checks for outside commits and works out the average row length and
 * the phrase weights; later rows reuse that QueryData. Token counts and phrase counts outlive the
 * query in the LibrarySearchRanking object, and the hooks drop them when the data under them
 * changes.
 */
#include "Library/LibrarySearchRanking.h"

#include <cmath>
#include <cstring>

namespace
{
// FTS5 hands out its API through SQL: the statement is given the address of a local pointer, and
// stepping it fills that pointer in. Without FTS5 the prepare fails, as the function fts5 does not
// exist.
fts5_api* fts5ApiOf (sqlite3* db)
{
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2 (db, "SELECT fts5(?1)", -1, &statement, nullptr) != SQLITE_OK)
        return nullptr;
    // SQLite matches the pointer type by this string; with another one FTS5 would see NULL and api
    // would stay null.
    sqlite3_bind_pointer (statement, 1, (void*) &api, "fts5_api_ptr", nullptr);
    sqlite3_step (statement);
    sqlite3_finalize (statement);
    return api != nullptr && api->iVersion >= 2 ? api : nullptr;
}

// The phrases of a match text in the search's own form: "word"* "two words"* ... (quotes inside
// a word doubled). Empty when the text has any other shape.
std::vector<std::string> splitPhrases (const unsigned char* text)
{
    std::vector<std::string> phrases;
    if (text == nullptr)
        return phrases;

    const char* p = reinterpret_cast<const char*> (text);
    for (;;)
    {
        while (*p == ' ')
            ++p;
        if (*p == 0)
            return phrases;
        // A bare word or an operator, as in rock AND "jazz"*, makes the whole text unusable as
        // keys, so the phrases found so far are dropped too.
        if (*p != '"')
            return {};

        const char* start = p++;
        for (;;)
        {
            if (*p == 0)
                return {};
            if (*p == '"')
            {
                // A doubled quote belongs to the word and both characters are skipped; a single
                // one ends the phrase. Looking one ahead stays inside the string, since at worst
                // it reads the terminator.
                if (p[1] != '"')
                    break;
                ++p;
            }
            ++p;
        }
        ++p; // closing quote
        if (*p == '*')
            ++p;
        // A phrase must be followed by a space or the end.
        if (*p != ' ' && *p != 0)
            return {};
        // The quotes and the star stay in the key, so "rock" and "rock"* are counted apart. The
        // text "rock"* "new wave"* gives two keys, "rock"* and "new wave"*.
        phrases.emplace_back (start, (size_t) (p - start));
    }
}

// Callback for xQueryPhrase, which calls it once per row holding the phrase. Returning SQLITE_OK
// keeps the walk going, so the total ends up in the counter behind the pointer.
int countRow (const Fts5ExtensionApi*, Fts5Context*, void* count)
{
    ++*static_cast<sqlite3_int64*> (count);
    return SQLITE_OK;
}
} // namespace

// What one query needs once: computed at its first row and kept by FTS5 as auxiliary data.
struct LibrarySearchRanking::QueryData
{
    // Tokens per row over all columns, averaged over the table.
    double averageTokens = 0.0;
    // One weight per phrase, left at 1.0 when the query has just one phrase.
    std::vector<double> idf;
    // Hits of each phrase in the current row. It is scratch space, kept here so that no row needs
    // an allocation, and must be zeroed for each row.
    std::vector<double> frequency;
};

struct LibrarySearchRanking::Api
{
    // FTS5's bm25 constants.
    static constexpr double k1 = 1.2;
    static constexpr double b = 0.75;

    // Called by FTS5 for each row it needs a score for. An error from any FTS5 call becomes the
    // SQL function's error instead of a score.
    static void rank (const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* context, int numArgs,
                      sqlite3_value** args)
    {
        auto& self = *static_cast<LibrarySearchRanking*> (api->xUserData (fts));

        auto* query = static_cast<QueryData*> (api->xGetAuxdata (fts, 0));
        // Auxiliary data belongs to the running query, so null means this is its first row.
        if (query == nullptr)
        {
            int rc = SQLITE_OK;
            query = prepareQuery (self, api, fts, numArgs > 0 ? sqlite3_value_text (args[0]) : nullptr, rc);
            if (query == nullptr)
            {
                sqlite3_result_error_code (context, rc);
                return;
            }
        }

        const int phrases = (int) query->idf.size();
        std::fill (query->frequency.begin(), query->frequency.end(), 0.0);

        int instances = 0;
        int rc = api->xInstCount (fts, &instances);
        for (int i = 0; rc == SQLITE_OK && i < instances; ++i)
        {
            int phrase = 0, column = 0, offset = 0;
            rc = api->xInst (fts, i, &phrase, &column, &offset);
            // Each occurrence counts 1 whatever its column, which is what makes the columns weigh
            // the same.
            if (rc == SQLITE_OK && phrase >= 0 && phrase < phrases)
                query->frequency[(size_t) phrase] += 1.0;
        }

        int tokens = 0;
        if (rc == SQLITE_OK)
        {
            const auto rowid = api->xRowid (fts);
            // The remembered count saves FTS5 from reading the row's size; only a miss asks
            // xColumnSize, where column -1 means all columns together.
            if (! self.rowTokens (rowid, tokens))
            {
                rc = api->xColumnSize (fts, -1, &tokens);
                // Autocommit is off inside an explicit transaction. A count read there may rest on
                // uncommitted changes, so it serves this row but is not kept.
                if (rc == SQLITE_OK && sqlite3_get_autocommit (self.db) != 0)
                    self.rememberRowTokens (rowid, tokens);
            }
        }

        if (rc != SQLITE_OK)
        {
            sqlite3_result_error_code (context, rc);
            return;
        }

        // The same expression, in the same order, as FTS5's bm25(), so equal rows tie equally.
        const double D = (double) tokens;
        double score = 0.0;
        for (int i = 0; i < phrases; ++i)
        {
            const double f = query->frequency[(size_t) i];
            // With f = 1 and a row of average length the fraction is 2.2 / (1 + 1.2) = 1. At twice
            // the average length it is 2.2 / (1 + 1.2 * 1.75), about 0.71, so longer rows score
            // lower. A phrase missing from the row adds 0.
            score += query->idf[(size_t) i] * ((f * (k1 + 1.0)) / (f + k1 * (1 - b + b * D / query->averageTokens)));
        }
        // Negated so that the best row has the smallest value and an ascending ORDER BY puts it
        // first.
        sqlite3_result_double (context, -1.0 * score);
    }

    // Builds the QueryData and hands it to FTS5, which then owns it. Returns null with the reason
    // in rc on failure.
    static QueryData* prepareQuery (LibrarySearchRanking& self, const Fts5ExtensionApi* api, Fts5Context* fts,
                                    const unsigned char* matchText, int& rc)
    {
        // Must come before any remembered count is read, or this query could use counts from
        // before another connection's commit.
        self.checkOtherConnections();

        auto query = std::make_unique<QueryData>();
        const int phrases = api->xPhraseCount (fts);
        query->idf.assign ((size_t) std::max (0, phrases), 1.0);
        query->frequency.assign ((size_t) std::max (0, phrases), 0.0);

        sqlite3_int64 rows = 0, tokens = 0;
        rc = api->xRowCount (fts, &rows);
        if (rc == SQLITE_OK)
            rc = api->xColumnTotalSize (fts, -1, &tokens);
        if (rc != SQLITE_OK)
            return nullptr;
        query->averageTokens = (double) tokens / (double) rows;

        // With one phrase the IDF multiplies every score alike and cannot change the order.
        if (phrases > 1)
        {
            const auto texts = splitPhrases (matchText);
            // Texts and phrases are paired by position, so their numbers must agree. Otherwise a
            // count could be filed under the wrong phrase; every phrase is then counted afresh and
            // none is remembered.
            const bool keyed = (int) texts.size() == phrases;
            const bool mayRemember = keyed && sqlite3_get_autocommit (self.db) != 0;

            for (int i = 0; i < phrases; ++i)
            {
                sqlite3_int64 hits = 0;
                auto known = keyed ? self.phraseRows.find (texts[(size_t) i]) : self.phraseRows.end();
                if (known != self.phraseRows.end())
                {
                    hits = known->second;
                }
                else
                {
                    // Runs the phrase as a query of its own over the whole table, which is the
                    // cost that phraseRows saves the next time.
                    rc = api->xQueryPhrase (fts, i, &hits, countRow);
                    if (rc != SQLITE_OK)
                        return nullptr;
                    if (mayRemember)
                    {
                        // At 256 phrases the whole map is emptied before the new one goes in,
                        // which bounds it without tracking use.
                        if (self.phraseRows.size() >= maxRememberedPhrases)
                            self.phraseRows.clear();
                        self.phraseRows[texts[(size_t) i]] = hits;
                    }
                }

                // With 1000 rows and 10 hits this is ln(990.5 / 10.5), about 4.55. With 600 hits
                // it is ln(400.5 / 600.5), below zero, and becomes 1e-6, so a very common phrase
                // still counts slightly in favour of a row and never against it.
                double idf = std::log (((double) rows - (double) hits + 0.5) / ((double) hits + 0.5));
                if (idf <= 0.0)
                    idf = 1e-6;
                query->idf[(size_t) i] = idf;
            }
        }

        // Released before the call because FTS5 runs the deleter itself, at the end of the query
        // or on failure; a unique_ptr still holding it would delete it twice.
        auto* raw = query.release();
        rc = api->xSetAuxdata (fts, raw, [] (void* p) { delete static_cast<QueryData*> (p); });
        return rc == SQLITE_OK ? raw : nullptr; // on failure FTS5 has already freed it
    }
};

//==============================================================================
std::unique_ptr<LibrarySearchRanking> LibrarySearchRanking::install (sqlite3* db)
{
    if (db == nullptr)
        return nullptr;

    auto* api = fts5ApiOf (db);
    if (api == nullptr)
        return nullptr;

    // From here on an early return destroys the object, which finalizes its statement.
    std::unique_ptr<LibrarySearchRanking> ranking (new LibrarySearchRanking (db));
    if (ranking->dataVersion == nullptr
        || api->xCreateFunction (api, functionName, ranking.get(), &Api::rank, nullptr) != SQLITE_OK)
        return nullptr;

    // A connection has one update hook and one rollback hook, so these replace any set before, and
    // a later caller setting its own would stop the caches from being invalidated.
    sqlite3_update_hook (db, &LibrarySearchRanking::changed, ranking.get());
    sqlite3_rollback_hook (db, &LibrarySearchRanking::rolledBack, ranking.get());
    return ranking;
}

LibrarySearchRanking::LibrarySearchRanking (sqlite3* database) : db (database)
{
    if (sqlite3_prepare_v2 (db, "PRAGMA data_version;", -1, &dataVersion, nullptr) != SQLITE_OK)
        dataVersion = nullptr;
}

LibrarySearchRanking::~LibrarySearchRanking()
{
    if (db != nullptr)
    {
        // The owner closes the connection right after this; the hooks must not outlive us.
        sqlite3_update_hook (db, nullptr, nullptr);
        sqlite3_rollback_hook (db, nullptr, nullptr);
    }
    if (dataVersion != nullptr)
        sqlite3_finalize (dataVersion);
}

// SQLite calls this for each row inserted, updated or deleted through this connection. It runs in
// the middle of that statement, so it must only touch memory and not use the connection.
void LibrarySearchRanking::changed (void* self, int, const char* database, const char* table, sqlite3_int64 rowid)
{
    auto& ranking = *static_cast<LibrarySearchRanking*> (self);
    if (database == nullptr || table == nullptr || std::strcmp (database, "main") != 0)
        return;

    const bool tracks = std::strcmp (table, "tracks") == 0;
    const bool sizes = std::strcmp (table, "tracks_fts_docsize") == 0;
    if (! tracks && ! sizes && std::strcmp (table, "tracks_fts_data") != 0)
        return;

    // Any of these changes can alter how many rows hold a phrase, and which phrases is not known
    // here. The rowids of tracks_fts_data number index blocks, not tracks, so that table leaves
    // the token counts alone.
    ranking.phraseRows.clear();
    if ((tracks || sizes) && rowid >= 0 && rowid < (sqlite3_int64) ranking.tokensByRowid.size())
        ranking.tokensByRowid[(size_t) rowid] = unknownTokens;
}

// The hook does not say which rows were restored, so everything is forgotten.
void LibrarySearchRanking::rolledBack (void* self)
{
    static_cast<LibrarySearchRanking*> (self)->forgetAll();
}

void LibrarySearchRanking::forgetAll()
{
    // The vector keeps its size; only its contents become unknown.
    std::fill (tokensByRowid.begin(), tokensByRowid.end(), unknownTokens);
    phraseRows.clear();
}

// Commits by other connections (another process on the same file) are not reported to the hooks.
void LibrarySearchRanking::checkOtherConnections()
{
    sqlite3_int64 version = -1;
    if (sqlite3_step (dataVersion) == SQLITE_ROW)
        version = sqlite3_column_int64 (dataVersion, 0);
    // Ends the read, and lets the next call fetch a fresh value.
    sqlite3_reset (dataVersion);

    // data_version moves for commits by other connections, not for our own, which the update hook
    // covers. If it could not be read, version is still -1 and the caches are dropped as a
    // precaution.
    if (version < 0 || version != lastDataVersion)
        forgetAll();
    lastDataVersion = version;
}

// Leaves tokens untouched when it returns false.
bool LibrarySearchRanking::rowTokens (sqlite3_int64 rowid, int& tokens) const
{
    if (rowid < 0 || rowid >= (sqlite3_int64) tokensByRowid.size())
        return false;
    const auto known = tokensByRowid[(size_t) rowid];
    if (known == unknownTokens)
        return false;
    tokens = known;
    return true;
}

void LibrarySearchRanking::rememberRowTokens (sqlite3_int64 rowid, int tokens)
{
    // 65535 marks an unknown count, so rows with that many tokens or more are asked for every
    // time. The rowid limit bounds the vector, as it is indexed directly by rowid.
    if (rowid < 0 || rowid >= maxRememberedRowid || tokens < 0 || tokens >= unknownTokens)
        return;
    // Grows by at least half to avoid a resize per row: with 1000 slots, rowid 1000 makes 1500.
    // The new slots start as unknown.
    if (rowid >= (sqlite3_int64) tokensByRowid.size())
        tokensByRowid.resize ((size_t) std::max<sqlite3_int64> (rowid + 1, (sqlite3_int64) tokensByRowid.size() * 3 / 2),
                              unknownTokens);
    tokensByRowid[(size_t) rowid] = (std::uint16_t) tokens;
}
