/* Another program in the middle of reading a database, as a backup tool or a second reader would
 * be: opens the file read-only, starts reading it (a read transaction on its write-ahead log that
 * no checkpoint may pass), prints "ready <rows of the table named by argv[2]>" and stays in that
 * read until its standard input closes or 60 s pass. */
#include <sqlite3.h>
#include <stdio.h>
#include <unistd.h>

int main (int argc, char** argv)
{
    if (argc < 3)
        return 2;
    alarm (60);
    sqlite3* db = NULL;
    if (sqlite3_open_v2 (argv[1], &db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK)
        return 1;
    char sql[256];
    snprintf (sql, sizeof sql, "SELECT count(*) FROM \"%s\"", argv[2]);
    sqlite3_stmt* st = NULL;
    if (sqlite3_prepare_v2 (db, sql, -1, &st, NULL) != SQLITE_OK || sqlite3_step (st) != SQLITE_ROW)
        return 1;
    printf ("ready %d\n", sqlite3_column_int (st, 0));
    fflush (stdout);
    /* The statement is not reset: its read transaction stays open. */
    char buffer[64];
    while (read (0, buffer, sizeof buffer) > 0)
    {
    }
    sqlite3_finalize (st);
    sqlite3_close (db);
    return 0;
}
