/* The player's web page process: one WebKitWebView per page, each in a GtkPlug whose window the
 * player embeds.
 *
 * It talks to the player over stdin (commands) and stdout (events) in frames of
 *   u32 length (of what follows), u8 kind, u32 page, u64 id, payload
 * (little-endian, as on every machine the player runs on). The player opens a page ('O') before
 * anything else names it and closes it ('X'); every other frame concerns the one page it names.
 * Pages are served only through the "korvo" scheme: each request goes to the player, which
 * answers with bytes or with a slice of a file that is streamed from here in pieces. Pages call
 * the player through the script message handler "korvo"; each call is answered once through the
 * promise postMessage returns. Each page has its own handler, bridge key, allowed origin and
 * pending calls: what one page does never reaches another.
 *
 * With --related-views every page after the first is made related to a page already open, so
 * that WebKit runs them in one web process; all of them share one context (and its network
 * process) in any case.
 *
 * The process ends when its stdin closes or its parent dies; WebKit's own processes leave with it. */

#define _GNU_SOURCE
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <webkit2/webkit2.h>
#include <gio/gunixinputstream.h>

#include "cookie_match.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#define SCHEME "korvo"
#define ROOT_URI SCHEME "://app/"
#define MAX_FRAME (64u * 1024u * 1024u)
#define INBOX_KEPT (1024u * 1024u)
#define MAX_PENDING_NATIVES 256
#define HEAD_BYTES 17 /* u32 length, u8 kind, u32 page, u64 id */

typedef struct
{
    WebKitScriptMessageReply* reply;
    JSCContext* context;
} PendingNative;

static void freePendingNative (gpointer data)
{
    PendingNative* pending = data;
    webkit_script_message_reply_unref (pending->reply);
    g_object_unref (pending->context);
    g_free (pending);
}

typedef struct
{
    guint32 id;
    WebKitWebView* view;
    GtkWidget* plug; /* held: GTK would otherwise destroy it when the player lets its window go */
    WebKitUserContentManager* content;
    gboolean shown;         /* what the player last said of the page (shown until told) */
    gboolean loadFailedNow; /* see onLoadChanged */
    /* The newest load the player asked for, and whether it has yet to start (see askLoad); the
       one asked for after it, waiting. */
    char* askedUri;
    gboolean askedNotStarted;
    gint64 askedAt;
    char* deferredUri;
    guint deferredTimer;
    GHashTable* pendingNatives;  /* id -> PendingNative* */
    GHashTable* pendingRequests; /* id -> WebKitURISchemeRequest* */
    GHashTable* pendingAwaits;   /* ids of awaited expressions not answered yet */
    /* The one remote origin ("http://host:port") this page may show and bridge, or NULL. */
    char* allowedOrigin;
    char bridgeKey[33];
} Page;

static WebKitWebContext* context;
static GHashTable* pages; /* page id -> Page* */
static gboolean relatedViews;
static guint64 nextId = 1;
static GByteArray* inbox;
static pid_t parentPid;

static Page* findPage (guint32 id)
{
    return g_hash_table_lookup (pages, GUINT_TO_POINTER (id));
}

/* An asynchronous answer names its page by number: the page may have closed before it came. */
typedef struct
{
    guint32 page;
    guint64 id;
} Ticket;

static Ticket* newTicket (guint32 page, guint64 id)
{
    Ticket* t = g_new0 (Ticket, 1);
    t->page = page;
    t->id = id;
    return t;
}

/* ---- frames to the player ---- */

static void writeAll (const void* data, size_t size)
{
    const char* p = data;
    while (size > 0)
    {
        ssize_t n = write (STDOUT_FILENO, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            exit (0); /* the player is gone */
        p += n;
        size -= (size_t) n;
    }
}

#define MAX_PAYLOAD (MAX_FRAME - (HEAD_BYTES - 4))

static void sendFrame (char kind, guint32 page, guint64 id, const void* payload, size_t size)
{
    /* The player's reader takes nothing longer (it would end this process): an answer that does
       not fit goes as a failure, anything else that does not fit is not sent. */
    if (size > MAX_PAYLOAD)
    {
        fprintf (stderr, "[WebHelper] a frame '%c' of %zu bytes is too large to send\n", kind, size);
        if (kind != 'V' && kind != 'Q')
            return;
        payload = "0the answer is too large to send";
        size = strlen (payload);
    }
    guint32 length = (guint32) (HEAD_BYTES - 4 + size);
    unsigned char head[HEAD_BYTES];
    memcpy (head, &length, 4);
    head[4] = (unsigned char) kind;
    memcpy (head + 5, &page, 4);
    memcpy (head + 9, &id, 8);
    writeAll (head, sizeof head);
    if (size > 0)
        writeAll (payload, size);
}

static void sendText (char kind, guint32 page, guint64 id, const char* text)
{
    sendFrame (kind, page, id, text, text != NULL ? strlen (text) : 0);
}

/* ---- natives ---- */

/* True for an address of the allowed remote origin: the origin itself, or followed by "/", "?"
 * or "#" (so "http://store:80" never lets "http://store:8000" in). */
static gboolean isAllowedRemote (const Page* page, const char* uri)
{
    if (page->allowedOrigin == NULL || uri == NULL)
        return FALSE;
    const size_t n = strlen (page->allowedOrigin);
    if (g_ascii_strncasecmp (uri, page->allowedOrigin, n) != 0)
        return FALSE;
    return uri[n] == 0 || uri[n] == '/' || uri[n] == '?' || uri[n] == '#';
}

static gboolean isOwnOrigin (const Page* page)
{
    const char* uri = webkit_web_view_get_uri (page->view);
    return uri != NULL && (g_str_has_prefix (uri, ROOT_URI) || isAllowedRemote (page, uri));
}

static gboolean carriesBridgeKey (const Page* page, JSCValue* value)
{
    if (! jsc_value_is_object (value))
        return FALSE;
    JSCValue* key = jsc_value_object_get_property (value, "key");
    gboolean ok = FALSE;
    if (key != NULL && jsc_value_is_string (key))
    {
        char* text = jsc_value_to_string (key);
        ok = text != NULL && strcmp (text, page->bridgeKey) == 0;
        g_free (text);
    }
    if (key != NULL)
        g_object_unref (key);
    return ok;
}

static gboolean onScriptMessage (WebKitUserContentManager* manager, JSCValue* value,
                                 WebKitScriptMessageReply* reply, gpointer data)
{
    Page* page = data;
    /* The view's address alone does not tell which frame sent the message: a frame of another
       origin inside the page shares the handler. Only the bridge of the page's own top frame
       knows the key. */
    if (! isOwnOrigin (page) || ! carriesBridgeKey (page, value))
    {
        webkit_script_message_reply_return_error_message (reply, "natives are only for the player's own pages");
        return TRUE;
    }

    if (g_hash_table_size (page->pendingNatives) >= MAX_PENDING_NATIVES)
    {
        webkit_script_message_reply_return_error_message (reply, "too many native calls pending");
        return TRUE;
    }

    char* json = jsc_value_to_json (value, 0);
    if (json == NULL)
    {
        webkit_script_message_reply_return_error_message (reply, "arguments cannot be sent as JSON");
        return TRUE;
    }

    if (strlen (json) > MAX_PAYLOAD)
    {
        g_free (json);
        webkit_script_message_reply_return_error_message (reply, "arguments too large");
        return TRUE;
    }

    guint64 id = nextId++;
    PendingNative* pending = g_new0 (PendingNative, 1);
    pending->reply = webkit_script_message_reply_ref (reply);
    pending->context = g_object_ref (jsc_value_get_context (value));
    g_hash_table_insert (page->pendingNatives, g_memdup2 (&id, sizeof id), pending);
    sendText ('N', page->id, id, json);
    g_free (json);
    return TRUE;
}

static void answerNative (Page* page, guint64 id, const char* json, size_t size)
{
    PendingNative* pending = g_hash_table_lookup (page->pendingNatives, &id);
    if (pending == NULL)
        return;

    /* An empty answer is "nothing": the page's promise resolves with undefined. */
    JSCValue* value = NULL;
    if (size == 0)
        value = jsc_value_new_undefined (pending->context);
    else
    {
        char* text = g_strndup (json, size);
        value = jsc_value_new_from_json (pending->context, text);
        g_free (text);
    }

    if (value != NULL)
    {
        webkit_script_message_reply_return_value (pending->reply, value);
        g_object_unref (value);
    }
    else
        webkit_script_message_reply_return_error_message (pending->reply, "the player's answer is not JSON");
    g_hash_table_remove (page->pendingNatives, &id);
}

/* ---- script evaluation ---- */

static void answerEvaluation (guint32 page, guint64 id, JSCValue* value, GError* error)
{
    if (value == NULL)
    {
        char* message = g_strdup_printf ("0%s", error != NULL ? error->message : "evaluation failed");
        sendText ('V', page, id, message);
        g_free (message);
        g_clear_error (&error);
        return;
    }

    char* json = jsc_value_is_undefined (value) ? NULL : jsc_value_to_json (value, 0);
    char* message = g_strdup_printf ("1%s", json != NULL ? json : "");
    sendText ('V', page, id, message);
    g_free (message);
    g_free (json);
    g_object_unref (value);
}

static void onEvaluated (GObject* object, GAsyncResult* result, gpointer data)
{
    Ticket* ticket = data;
    GError* error = NULL;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish (WEBKIT_WEB_VIEW (object), result, &error);
    if (findPage (ticket->page) != NULL)
        answerEvaluation (ticket->page, ticket->id, value, error);
    else
    {
        g_clear_error (&error);
        if (value != NULL)
            g_object_unref (value);
    }
    g_free (ticket);
}

/* An awaited expression: answered once its promise settles (a rejection is an error). */
static void onAwaited (GObject* object, GAsyncResult* result, gpointer data)
{
    GError* error = NULL;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish (WEBKIT_WEB_VIEW (object), result, &error);
    Ticket* ticket = data;
    Page* page = findPage (ticket->page);
    const guint64 id = ticket->id;
    g_free (ticket);
    /* Already answered when its document went away, or the page itself is closed. */
    if (page == NULL || ! g_hash_table_remove (page->pendingAwaits, &id))
    {
        g_clear_error (&error);
        if (value != NULL)
            g_object_unref (value);
        return;
    }
    answerEvaluation (page->id, id, value, error);
}

/* A new document replaces the page: what the old one was awaiting can no longer settle, and
   WebKit does not always finish a call it had not run yet, so each gets its error now. */
static void failPendingAwaits (Page* page)
{
    GHashTableIter it;
    gpointer key;
    g_hash_table_iter_init (&it, page->pendingAwaits);
    while (g_hash_table_iter_next (&it, &key, NULL))
        sendText ('V', page->id, *(guint64*) key, "0the page was replaced before the awaited expression settled");
    g_hash_table_remove_all (page->pendingAwaits);
}

/* ---- resources ---- */

static void failRequest (WebKitURISchemeRequest* request, const char* why);

static void onSchemeRequest (WebKitURISchemeRequest* request, gpointer unused)
{
    /* The context serves every page: the request goes to the player for the page that made it. */
    WebKitWebView* from = webkit_uri_scheme_request_get_web_view (request);
    Page* page = from != NULL ? g_object_get_data (G_OBJECT (from), "korvo-page") : NULL;
    if (page == NULL)
    {
        failRequest (request, "no page");
        return;
    }

    const char* uri = webkit_uri_scheme_request_get_uri (request);
    const char* path = "/";
    /* Another host of the scheme is another origin: the player serves it apart (and its pages
       get no natives), so the host goes along with the path. */
    char* host = g_strdup ("");
    if (g_str_has_prefix (uri, ROOT_URI))
        path = uri + strlen (ROOT_URI) - 1;
    else if (g_str_has_prefix (uri, SCHEME "://"))
    {
        const char* start = uri + strlen (SCHEME "://");
        const char* slash = strchr (start, '/');
        path = slash != NULL ? slash : "/";
        g_free (host);
        host = slash != NULL ? g_strndup (start, (gsize) (slash - start)) : g_strdup (start);
        if (host[0] == '\0' || strchr (host, '\n') != NULL)
        {
            g_free (host);
            host = g_strdup ("-");
        }
    }

    const char* range = NULL;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers (request);
    if (headers != NULL)
        range = soup_message_headers_get_one (headers, "Range");

    char* text = g_strdup_printf ("%s\n%s\n%s", path, range != NULL ? range : "", host);
    g_free (host);
    if (strlen (text) > MAX_PAYLOAD)
    {
        g_free (text);
        failRequest (request, "address too long");
        return;
    }
    guint64 id = nextId++;
    g_hash_table_insert (page->pendingRequests, g_memdup2 (&id, sizeof id), g_object_ref (request));
    sendText ('G', page->id, id, text);
    g_free (text);
}

static WebKitURISchemeRequest* takeRequest (Page* page, guint64 id)
{
    WebKitURISchemeRequest* request = g_hash_table_lookup (page->pendingRequests, &id);
    if (request != NULL)
    {
        g_object_ref (request);
        g_hash_table_remove (page->pendingRequests, &id);
    }
    return request;
}

typedef struct
{
    int fileFd, pipeFd;
    guint64 offset, length;
} FileSlice;

/* Copies a slice of a file into a pipe in pieces; WebKit reads the other end at its own pace. */
static gpointer streamSlice (gpointer data)
{
    FileSlice* slice = data;
    char buffer[64 * 1024];
    guint64 done = 0;
    while (done < slice->length)
    {
        size_t want = sizeof buffer;
        if (slice->length - done < want)
            want = (size_t) (slice->length - done);
        ssize_t n = pread (slice->fileFd, buffer, want, (off_t) (slice->offset + done));
        if (n <= 0)
            break;
        ssize_t off = 0;
        while (off < n)
        {
            ssize_t w = write (slice->pipeFd, buffer + off, (size_t) (n - off));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                goto finished; /* the page stopped reading */
            off += w;
        }
        done += (guint64) n;
    }
finished:
    close (slice->fileFd);
    close (slice->pipeFd);
    g_free (slice);
    return NULL;
}

/* Payload of a resource answer: u32 status, then three length-prefixed texts (MIME type,
 * header lines "Name: value\n", file path or empty), then u64 offset and u64 length of the
 * file slice, then the body bytes when no file is named. */
static gboolean readU32 (const unsigned char** p, const unsigned char* end, guint32* out)
{
    if (end - *p < 4)
        return FALSE;
    memcpy (out, *p, 4);
    *p += 4;
    return TRUE;
}

static gboolean readU64 (const unsigned char** p, const unsigned char* end, guint64* out)
{
    if (end - *p < 8)
        return FALSE;
    memcpy (out, *p, 8);
    *p += 8;
    return TRUE;
}

static char* readText (const unsigned char** p, const unsigned char* end)
{
    guint32 size;
    if (! readU32 (p, end, &size) || (guint64) (end - *p) < size)
        return NULL;
    char* text = g_strndup ((const char*) *p, size);
    *p += size;
    return text;
}

static void failRequest (WebKitURISchemeRequest* request, const char* why)
{
    GError* error = g_error_new_literal (G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
    webkit_uri_scheme_request_finish_error (request, error);
    g_error_free (error);
}

static void answerRequest (Page* page, guint64 id, const unsigned char* p, const unsigned char* end)
{
    WebKitURISchemeRequest* request = takeRequest (page, id);
    if (request == NULL)
        return;

    guint32 status = 0;
    guint64 offset = 0, length = 0;
    char* mime = NULL;
    char* headerLines = NULL;
    char* path = NULL;
    GInputStream* stream = NULL;
    gint64 streamLength = 0;

    if (! readU32 (&p, end, &status) || (mime = readText (&p, end)) == NULL
        || (headerLines = readText (&p, end)) == NULL || (path = readText (&p, end)) == NULL
        || ! readU64 (&p, end, &offset) || ! readU64 (&p, end, &length))
    {
        failRequest (request, "malformed answer");
        goto done;
    }

    if (status == 404 || status == 0)
    {
        failRequest (request, "not found");
        goto done;
    }

    if (*path != 0)
    {
        int fileFd = open (path, O_RDONLY | O_CLOEXEC);
        int fds[2];
        if (fileFd < 0 || pipe2 (fds, O_CLOEXEC) != 0)
        {
            if (fileFd >= 0)
                close (fileFd);
            failRequest (request, "file cannot be opened");
            goto done;
        }
        FileSlice* slice = g_new0 (FileSlice, 1);
        slice->fileFd = fileFd;
        slice->pipeFd = fds[1];
        slice->offset = offset;
        slice->length = length;
        g_thread_unref (g_thread_new ("slice", streamSlice, slice));
        stream = g_unix_input_stream_new (fds[0], TRUE);
        streamLength = (gint64) length;
    }
    else
    {
        GBytes* bytes = g_bytes_new (p, (gsize) (end - p));
        stream = g_memory_input_stream_new_from_bytes (bytes);
        streamLength = (gint64) (end - p);
        g_bytes_unref (bytes);
    }

    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new (stream, streamLength);
    webkit_uri_scheme_response_set_status (response, status, NULL);
    webkit_uri_scheme_response_set_content_type (response, mime);
    SoupMessageHeaders* headers = soup_message_headers_new (SOUP_MESSAGE_HEADERS_RESPONSE);
    char** lines = g_strsplit (headerLines, "\n", -1);
    for (char** line = lines; *line != NULL; ++line)
    {
        char* colon = strchr (*line, ':');
        if (colon == NULL)
            continue;
        *colon = 0;
        soup_message_headers_append (headers, g_strstrip (*line), g_strstrip (colon + 1));
    }
    g_strfreev (lines);
    webkit_uri_scheme_response_set_http_headers (response, headers); /* takes the headers */
    webkit_uri_scheme_request_finish_with_response (request, response);
    g_object_unref (response);
    g_object_unref (stream);

done:
    g_free (mime);
    g_free (headerLines);
    g_free (path);
    g_object_unref (request);
}

/* ---- view helpers: under-page colour, inspector, snapshot, cookies ---- */

static void setBackground (Page* page, const unsigned char* payload, size_t size)
{
    char* text = g_strndup ((const char*) payload, size);
    unsigned r = 0, g = 0, b = 0, a = 255;
    if (sscanf (text, "%u %u %u %u", &r, &g, &b, &a) == 4)
    {
        GdkRGBA colour = { r / 255.0, g / 255.0, b / 255.0, a / 255.0 };
        webkit_web_view_set_background_color (page->view, &colour);
        GdkRGBA back;
        webkit_web_view_get_background_color (page->view, &back);
        char* shown = gdk_rgba_to_string (&back);
        fprintf (stderr, "[NPWK] opaque backdrop set, underPageBackgroundColor=%s\n", shown);
        g_free (shown);
    }
    g_free (text);
}

static void showInspector (Page* page)
{
    webkit_settings_set_enable_developer_extras (webkit_web_view_get_settings (page->view), TRUE);
    webkit_web_inspector_show (webkit_web_view_get_inspector (page->view));
}

/* A press on the page asks the window manager to move the player's window (payload: its X
   window id). The press gave this process the pointer; the manager can take it for the move
   only once it is let go here, so both go from here, in that order. */
static void beginWindowMove (const unsigned char* payload, size_t size)
{
    char* text = g_strndup ((const char*) payload, size);
    const Window window = (Window) g_ascii_strtoull (text, NULL, 10);
    g_free (text);
    GdkDisplay* display = gdk_display_get_default ();
    if (window == 0 || display == NULL || ! GDK_IS_X11_DISPLAY (display))
        return;
    Display* x = gdk_x11_display_get_xdisplay (display);
    const Window root = DefaultRootWindow (x);
    Window rootReturn = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    if (! XQueryPointer (x, root, &rootReturn, &child, &rootX, &rootY, &winX, &winY, &mask))
        return;
    gdk_seat_ungrab (gdk_display_get_default_seat (display));
    XUngrabPointer (x, CurrentTime);
    XEvent e;
    memset (&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom (x, "_NET_WM_MOVERESIZE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = rootX;
    e.xclient.data.l[1] = rootY;
    e.xclient.data.l[2] = 8; /* _NET_WM_MOVERESIZE_MOVE */
    e.xclient.data.l[3] = Button1;
    e.xclient.data.l[4] = 1; /* a normal application */
    XSendEvent (x, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush (x);
}

typedef struct
{
    guint32 page;
    guint64 id;
    int x, y, width, height;
} SnapshotRequest;

static cairo_status_t appendPng (void* closure, const unsigned char* data, unsigned int length)
{
    g_byte_array_append (closure, data, length);
    return CAIRO_STATUS_SUCCESS;
}

static void answerSnapshot (guint32 page, guint64 id, const char* error, GByteArray* png)
{
    GByteArray* out = g_byte_array_new();
    const unsigned char flag = error == NULL ? '1' : '0';
    g_byte_array_append (out, &flag, 1);
    if (error != NULL)
        g_byte_array_append (out, (const guint8*) error, (guint) strlen (error));
    else
        g_byte_array_append (out, png->data, png->len);
    sendFrame ('Q', page, id, out->data, out->len);
    g_byte_array_unref (out);
}

static void onSnapshot (GObject* object, GAsyncResult* result, gpointer data)
{
    SnapshotRequest* request = data;
    GError* error = NULL;
    cairo_surface_t* shot = webkit_web_view_get_snapshot_finish (WEBKIT_WEB_VIEW (object), result, &error);
    if (shot == NULL)
    {
        answerSnapshot (request->page, request->id, error != NULL ? error->message : "snapshot failed", NULL);
        g_clear_error (&error);
        g_free (request);
        return;
    }

    cairo_surface_t* area = cairo_image_surface_create (CAIRO_FORMAT_ARGB32, request->width, request->height);
    cairo_t* cr = cairo_create (area);
    cairo_set_source_surface (cr, shot, -request->x, -request->y);
    cairo_paint (cr);
    cairo_destroy (cr);

    GByteArray* png = g_byte_array_new();
    if (cairo_surface_write_to_png_stream (area, appendPng, png) != CAIRO_STATUS_SUCCESS || png->len == 0)
        answerSnapshot (request->page, request->id, "png encode failed", NULL);
    else
        answerSnapshot (request->page, request->id, NULL, png);
    g_byte_array_unref (png);
    cairo_surface_destroy (area);
    cairo_surface_destroy (shot);
    g_free (request);
}

static void takeSnapshot (Page* page, guint64 id, const unsigned char* payload, size_t size)
{
    char* text = g_strndup ((const char*) payload, size);
    SnapshotRequest* request = g_new0 (SnapshotRequest, 1);
    request->page = page->id;
    request->id = id;
    const int fields = sscanf (text, "%d %d %d %d", &request->x, &request->y, &request->width, &request->height);
    g_free (text);
    if (fields != 4 || request->width <= 0 || request->height <= 0 || request->width > 16384 || request->height > 16384)
    {
        answerSnapshot (page->id, id, "rect outside webview", NULL);
        g_free (request);
        return;
    }
    if (! gtk_widget_get_mapped (GTK_WIDGET (page->view)))
    {
        answerSnapshot (page->id, id, "webview window not visible", NULL);
        g_free (request);
        return;
    }
    webkit_web_view_get_snapshot (page->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, NULL, onSnapshot, request);
}

typedef struct
{
    char* domain;
    WebKitCookieManager* manager;
} CookieSweep;

static void onAllCookies (GObject* object, GAsyncResult* result, gpointer data)
{
    CookieSweep* sweep = data;
    GList* cookies = webkit_cookie_manager_get_all_cookies_finish (sweep->manager, result, NULL);
    for (GList* c = cookies; c != NULL; c = c->next)
        if (korvoCookieDomainMatches (soup_cookie_get_domain (c->data), sweep->domain))
            webkit_cookie_manager_delete_cookie (sweep->manager, c->data, NULL, NULL, NULL);
    g_list_free_full (cookies, (GDestroyNotify) soup_cookie_free);
    g_object_unref (sweep->manager);
    g_free (sweep->domain);
    g_free (sweep);
}

static void clearCookies (const unsigned char* payload, size_t size)
{
    if (size == 0)
        return;
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager (context);
    CookieSweep* sweep = g_new0 (CookieSweep, 1);
    sweep->domain = g_strndup ((const char*) payload, size);
    sweep->manager = g_object_ref (webkit_website_data_manager_get_cookie_manager (data));
    webkit_cookie_manager_get_all_cookies (sweep->manager, NULL, onAllCookies, sweep);
}

/* ---- a page's life ---- */

/* A second load asked for while the first one's web process is still being chosen or started
   (a new view's first load, or one to another site) can leave the view with no process at all:
   neither load ever starts or fails, and every script is refused. A load asked for then waits
   until the one before it has started or failed; only the latest waiting one is kept. A move
   within the document starts no load and holds nothing up; a load that never starts for another
   reason holds the next one up for 5 s at most. */
#define LOAD_START_WAIT_US (5 * G_USEC_PER_SEC)

static void askedLoadSettled (Page* page);

static gboolean onLoadWaitedTooLong (gpointer data)
{
    Page* page = data;
    page->deferredTimer = 0;
    askedLoadSettled (page);
    return G_SOURCE_REMOVE;
}

/* Only the part after "#" changes: WebKit moves within the document and starts no load. */
static gboolean movesWithinDocument (const char* from, const char* to)
{
    const char* hash = strchr (to, '#');
    if (from == NULL || hash == NULL)
        return FALSE;
    const size_t length = (size_t) (hash - to);
    const char* fromHash = strchr (from, '#');
    return (fromHash != NULL ? (size_t) (fromHash - from) : strlen (from)) == length && strncmp (from, to, length) == 0;
}

static void loadNow (Page* page, char* uri /* taken */)
{
    page->askedNotStarted = ! movesWithinDocument (webkit_web_view_get_uri (page->view), uri);
    page->askedAt = g_get_monotonic_time();
    g_free (page->askedUri);
    page->askedUri = uri;
    webkit_web_view_load_uri (page->view, uri);
}

static void askLoad (Page* page, char* uri /* taken */)
{
    g_free (page->deferredUri);
    page->deferredUri = NULL;
    const gint64 waited = g_get_monotonic_time() - page->askedAt;
    if (page->askedNotStarted && waited < LOAD_START_WAIT_US)
    {
        page->deferredUri = uri;
        if (page->deferredTimer == 0)
            page->deferredTimer = g_timeout_add ((guint) ((LOAD_START_WAIT_US - waited) / 1000) + 1, onLoadWaitedTooLong, page);
    }
    else
    {
        loadNow (page, uri);
    }
}

static void askedLoadSettled (Page* page)
{
    if (page->deferredTimer != 0)
        g_source_remove (page->deferredTimer);
    page->deferredTimer = 0;
    page->askedNotStarted = FALSE;
    if (page->deferredUri != NULL)
    {
        char* uri = page->deferredUri;
        page->deferredUri = NULL;
        loadNow (page, uri);
    }
}

static gboolean onProcessTerminated (WebKitWebView* v, WebKitWebProcessTerminationReason reason, gpointer data)
{
    Page* page = data;
    /* Calls the dead page made are answered by nobody now; the player drops them on its side.
       Pages that shared the process hear of it each through their own view. */
    g_hash_table_remove_all (page->pendingNatives);
    sendText ('T', page->id, 0, reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed"
                                : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                                   : "was terminated");
    askedLoadSettled (page); /* a load waiting for it starts a new process */
    return TRUE;
}

/* WebKit reports a failed load as finished too: the player hears of the failure only. A load
   that another one replaced also finishes, under the new one's address while the old page still
   shows: it is not reported either (the new load is still under way then). */
static void onLoadChanged (WebKitWebView* v, WebKitLoadEvent event, gpointer data)
{
    Page* page = data;
    if (event == WEBKIT_LOAD_STARTED)
    {
        page->loadFailedNow = FALSE;
        askedLoadSettled (page);
    }
    if (event == WEBKIT_LOAD_COMMITTED)
        failPendingAwaits (page);
    if (event == WEBKIT_LOAD_FINISHED && ! page->loadFailedNow && ! webkit_web_view_is_loading (v))
        sendText ('P', page->id, 0, webkit_web_view_get_uri (v));
}

/* A key the page declined: WebKit hands such a key on to the view's parent class once its page
   has not used it, and only then does this handler run (the view stops every key before it).
   The player's window then hears it as it hears keys over its own views, so its shortcuts work
   over a page as well. WebKit keeps the arrow keys for itself in any case. */
static gboolean onKeyDeclined (GtkWidget* w, GdkEventKey* event, gpointer data)
{
    Page* page = data;
    char text[32];
    snprintf (text, sizeof text, "%u %u", event->keyval, event->state & (GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK));
    sendText ('Y', page->id, 0, text);
    return TRUE;
}

/* The player's window gives a page the keyboard also when the click that did it reached the
   window and not the page (it came before the page's window was there): the plug then holds the
   X focus with none of its widgets set to take the keys (a plug picks none on its own), and GTK
   drops every key, those the page would decline included. The view takes them whenever the plug
   gets the keyboard. */
static void onPlugFocus (GObject* plug, GParamSpec* spec, gpointer data)
{
    Page* page = data;
    if (gtk_window_has_toplevel_focus (GTK_WINDOW (plug)) && gtk_window_get_focus (GTK_WINDOW (plug)) == NULL)
        gtk_widget_grab_focus (GTK_WIDGET (page->view));
}

/* No error page of WebKit's own: the player decides whether to load again. A load that a newer
   one replaced is not reported: WebKit ends it as cancelled, or, when its answer was being
   decided on just then, as interrupted by a policy change. An answer the view cannot show (one
   WebKit would take as a download) also ends as interrupted by a policy change, with no newer
   load asked for: that one is a failure of the page. */
static gboolean onLoadFailed (WebKitWebView* v, WebKitLoadEvent event, gchar* uri, GError* error, gpointer data)
{
    Page* page = data;
    /* Replaced: the new load's own end decides what the player hears. The newer load has not
       started yet (this one had), or it has and the view is on its address. */
    const char* current = webkit_web_view_get_uri (v);
    const gboolean newerAsked = page->askedNotStarted
                                || (uri != NULL && current != NULL && page->askedUri != NULL
                                    && strcmp (current, page->askedUri) == 0 && strcmp (uri, current) != 0);
    if (error != NULL && g_error_matches (error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)
        && newerAsked)
        return FALSE;
    page->loadFailedNow = TRUE;
    if (error != NULL && g_error_matches (error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return FALSE;
    sendText ('F', page->id, 0, error != NULL && error->message != NULL ? error->message : "load failed");
    askedLoadSettled (page);
    return TRUE;
}

/* Pages leave their own origin only through the player (openExternal): anything else is refused. */
static gboolean onDecidePolicy (WebKitWebView* v, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                gpointer data)
{
    Page* page = data;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action (WEBKIT_NAVIGATION_POLICY_DECISION (decision));
        const char* uri = webkit_uri_request_get_uri (webkit_navigation_action_get_request (action));
        if (uri == NULL || (! g_str_has_prefix (uri, SCHEME ":") && strcmp (uri, "about:blank") != 0 && ! isAllowedRemote (page, uri))
            || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        {
            /* A refused load never starts: the one waiting for it goes once the refusal is given. */
            const gboolean refusedAsked = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != NULL
                                          && page->askedNotStarted && strcmp (uri, page->askedUri) == 0;
            webkit_policy_decision_ignore (decision);
            if (refusedAsked)
                askedLoadSettled (page);
            return TRUE;
        }
    }
    return FALSE;
}

static void onPlugEmbedded (GtkPlug* plug, gpointer data)
{
    Page* page = data;
    gtk_widget_show_all (GTK_WIDGET (plug));
    if (! page->shown)
        gtk_widget_hide (GTK_WIDGET (page->view));
    /* Shown, the plug's _XEMBED_INFO says "mapped" and the player maps the window when it reads
       that change. Told once the server has it, the player reads its connection then: the change
       can otherwise sit unread in its queue for as long as nothing else comes to its window. */
    gdk_display_sync (gtk_widget_get_display (GTK_WIDGET (plug)));
    sendFrame ('M', page->id, (guint64) gtk_plug_get_id (plug), NULL, 0);
}

/* The player takes the plug's window out of its own when it lets a page go (and may destroy it
   with its window): the plug is closed when the player says so, never by GTK on its own, since
   the page's state here lives as long as the player's page. */
static gboolean keepPlug (GtkWidget* widget, GdkEvent* event, gpointer unused)
{
    return TRUE;
}

/* The key stays inside the closure: scripts of the page call through window.korvo, frames of
   other origins cannot reach it. */
static const char* bridgeScriptFormat =
    "(function(){"
    "const h=window.webkit.messageHandlers.korvo;"
    "const post=(name,args)=>h.postMessage({name:name,args:args,key:'%s'});"
    "window.korvo={call:(name,...args)=>post(name,args),"
    "getNativeFunction:(name)=>(...args)=>post(name,args)};"
    "})();";

/* The player's events reach a page as one call of this function with the list of [name, detail]
   pairs written as JSON: a script of that shape is read by the engine's JSON reader instead of
   being compiled, which costs the page's process much less for events sent many times a second.
   Fixed on the window, so that a page's own scripts cannot take the name. A listener that throws
   is reported by dispatchEvent, which returns: the later events come. */
static const char* eventsScript =
    "Object.defineProperty(window,'__korvoEvents',{value:(list)=>{"
    "for(const e of list)window.dispatchEvent(new CustomEvent(e[0],{detail:e[1]}));}});";

static void makeBridgeKey (char* key)
{
    for (int i = 0; i < 32; i += 8)
        snprintf (key + i, 9, "%08x", g_random_int());
}

/* Any open page's view, for a new one to share its web process. */
static WebKitWebView* anyOpenView (void)
{
    GHashTableIter it;
    gpointer value;
    g_hash_table_iter_init (&it, pages);
    while (g_hash_table_iter_next (&it, NULL, &value))
        return ((Page*) value)->view;
    return NULL;
}

/* Payload of 'O': the zoom ("1.000"), a line break, then the allowed remote origin or nothing. */
static void openPage (guint32 id, const unsigned char* payload, size_t size)
{
    if (id == 0 || findPage (id) != NULL)
        return;

    char* text = g_strndup ((const char*) payload, size);
    char* originText = strchr (text, '\n');
    if (originText != NULL)
        *originText++ = 0;
    double zoom = g_ascii_strtod (text, NULL);
    if (! (zoom >= 1.0 && zoom <= 4.0))
        zoom = 0.0;

    Page* page = g_new0 (Page, 1);
    page->id = id;
    page->shown = TRUE;
    if (originText != NULL && (g_str_has_prefix (originText, "http://") || g_str_has_prefix (originText, "https://")))
        page->allowedOrigin = g_strdup (originText);
    g_free (text);
    page->pendingNatives = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, freePendingNative);
    page->pendingRequests = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, g_object_unref);
    page->pendingAwaits = g_hash_table_new_full (g_int64_hash, g_int64_equal, g_free, NULL);

    page->content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply (page->content, "korvo", NULL);
    g_signal_connect (page->content, "script-message-with-reply-received", G_CALLBACK (onScriptMessage), page);
    /* Match patterns name no port: the bridge goes into pages of the allowed host, and the
     * message handler above admits only the allowed origin exactly. The workspace origin gets no
     * bridge at all. */
    char* remotePattern = NULL;
    if (page->allowedOrigin != NULL)
    {
        const char* hostStart = strstr (page->allowedOrigin, "://") + 3;
        const char* colon = strchr (hostStart, ':');
        const size_t length = colon != NULL ? (size_t) (colon - page->allowedOrigin) : strlen (page->allowedOrigin);
        remotePattern = g_strdup_printf ("%.*s/*", (int) length, page->allowedOrigin);
    }
    const char* allow[] = { ROOT_URI "*", remotePattern, NULL };
    makeBridgeKey (page->bridgeKey);
    char* bridgeScript = g_strdup_printf (bridgeScriptFormat, page->bridgeKey);
    WebKitUserScript* script = webkit_user_script_new (bridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, NULL);
    g_free (bridgeScript);
    g_free (remotePattern); /* the script keeps its own copy of the patterns */
    webkit_user_content_manager_add_script (page->content, script);
    webkit_user_script_unref (script);
    /* Events go to whatever page the view shows. */
    script = webkit_user_script_new (eventsScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script (page->content, script);
    webkit_user_script_unref (script);

    /* A related view shares the web process of the page it names (and that page's context). */
    WebKitWebView* related = relatedViews ? anyOpenView() : NULL;
    if (related != NULL)
        page->view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                    "user-content-manager", page->content, NULL));
    else
        page->view = WEBKIT_WEB_VIEW (g_object_new (WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                    "user-content-manager", page->content, NULL));
    g_object_set_data (G_OBJECT (page->view), "korvo-page", page);
    WebKitSettings* settings = webkit_web_view_get_settings (page->view);
    webkit_settings_set_hardware_acceleration_policy (settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras (settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically (settings, FALSE);
    if (zoom > 0.0)
        webkit_web_view_set_zoom_level (page->view, zoom);

    g_signal_connect (page->view, "web-process-terminated", G_CALLBACK (onProcessTerminated), page);
    g_signal_connect (page->view, "load-changed", G_CALLBACK (onLoadChanged), page);
    g_signal_connect (page->view, "load-failed", G_CALLBACK (onLoadFailed), page);
    g_signal_connect (page->view, "decide-policy", G_CALLBACK (onDecidePolicy), page);
    g_signal_connect_after (page->view, "key-press-event", G_CALLBACK (onKeyDeclined), page);

    /* The plug is shown only once the player has taken its window in: shown before that, it is
       a top-level window of its own in the screen's corner, over whatever is there. */
    page->plug = g_object_ref_sink (gtk_plug_new (0));
    gtk_container_add (GTK_CONTAINER (page->plug), GTK_WIDGET (page->view));
    gtk_widget_show (GTK_WIDGET (page->view));
    gtk_widget_realize (page->plug);
    g_signal_connect (page->plug, "embedded", G_CALLBACK (onPlugEmbedded), page);
    g_signal_connect (page->plug, "notify::has-toplevel-focus", G_CALLBACK (onPlugFocus), page);
    g_signal_connect (page->plug, "delete-event", G_CALLBACK (keepPlug), NULL);
    g_signal_connect (page->plug, "destroy-event", G_CALLBACK (keepPlug), NULL);

    g_hash_table_insert (pages, GUINT_TO_POINTER (id), page);
    sendFrame ('W', id, (guint64) gtk_plug_get_id (GTK_PLUG (page->plug)), NULL, 0);
}

static void closePage (Page* page)
{
    g_hash_table_steal (pages, GUINT_TO_POINTER (page->id));
    /* Nothing of the page is called back once it is gone; what WebKit still finishes for it
       finds no page by its number. */
    g_signal_handlers_disconnect_by_data (page->content, page);
    g_signal_handlers_disconnect_by_data (page->view, page);
    g_signal_handlers_disconnect_by_data (page->plug, page);
    g_object_set_data (G_OBJECT (page->view), "korvo-page", NULL);
    webkit_user_content_manager_unregister_script_message_handler (page->content, "korvo");
    /* The view goes first: WebKit stops what it still loads for it, then the calls and requests
       it left are let go. */
    gtk_widget_destroy (page->plug); /* takes the view with it */
    g_object_unref (page->plug);
    g_hash_table_destroy (page->pendingNatives);
    g_hash_table_destroy (page->pendingRequests);
    g_hash_table_destroy (page->pendingAwaits);
    g_object_unref (page->content);
    g_free (page->allowedOrigin);
    if (page->deferredTimer != 0)
        g_source_remove (page->deferredTimer);
    g_free (page->askedUri);
    g_free (page->deferredUri);
    g_free (page);
}

/* ---- commands from the player ---- */

static void handleFrame (char kind, guint32 pageId, guint64 id, const unsigned char* payload, size_t size)
{
    if (kind == 'O')
    {
        openPage (pageId, payload, size);
        return;
    }
    Page* page = findPage (pageId);
    if (page == NULL)
        return; /* closed, or never opened: nothing to do */

    switch (kind)
    {
        case 'X':
            closePage (page);
            break;
        case 'L':
        {
            askLoad (page, g_strndup ((const char*) payload, size));
            break;
        }
        case 'R':
            webkit_web_view_reload (page->view);
            break;
        case 'E':
        {
            char* script = g_strndup ((const char*) payload, size);
            /* Number 0: the player waits for no answer, so none is asked of the page. */
            webkit_web_view_evaluate_javascript (page->view, script, -1, NULL, NULL, NULL, id != 0 ? onEvaluated : NULL,
                                                 id != 0 ? newTicket (page->id, id) : NULL);
            g_free (script);
            break;
        }
        case 'J':
        {
            /* The line breaks keep a trailing line comment of the expression from eating the ")". */
            char* body = g_strdup_printf ("return await (\n%.*s\n);", (int) size, (const char*) payload);
            g_hash_table_add (page->pendingAwaits, g_memdup2 (&id, sizeof id));
            webkit_web_view_call_async_javascript_function (page->view, body, -1, NULL, NULL, NULL, NULL, onAwaited,
                                                            newTicket (page->id, id));
            g_free (body);
            break;
        }
        case 'A':
            answerNative (page, id, (const char*) payload, size);
            break;
        case 'B':
        {
            PendingNative* pending = g_hash_table_lookup (page->pendingNatives, &id);
            if (pending != NULL)
            {
                char* message = g_strndup ((const char*) payload, size);
                webkit_script_message_reply_return_error_message (pending->reply, message);
                g_free (message);
                g_hash_table_remove (page->pendingNatives, &id);
            }
            break;
        }
        case 'D':
            answerRequest (page, id, payload, payload + size);
            break;
        case 'C':
            setBackground (page, payload, size);
            break;
        case 'I':
            showInspector (page);
            break;
        case 'M':
            beginWindowMove (payload, size);
            break;
        case 'S':
            takeSnapshot (page, id, payload, size);
            break;
        case 'K':
            clearCookies (payload, size);
            break;
        case 'H':
            /* The player unmapped the page's window (another page shows, the window is
               minimised or covered): hidden, the engine stops drawing it and throttles its timers. */
            page->shown = size > 0 && payload[0] == '1';
            if (page->shown)
                gtk_widget_show (GTK_WIDGET (page->view));
            else
                gtk_widget_hide (GTK_WIDGET (page->view));
            break;
        default:
            break;
    }
}

static guint trimSource;

static gboolean trimHeap (gpointer unused)
{
    trimSource = 0;
    malloc_trim (0);
    return G_SOURCE_REMOVE;
}

static gboolean onInput (GIOChannel* channel, GIOCondition condition, gpointer unused)
{
    unsigned char buffer[64 * 1024];
    ssize_t n = read (STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return TRUE;
    if (n <= 0)
    {
        gtk_main_quit();
        return FALSE;
    }

    g_byte_array_append (inbox, buffer, (guint) n);
    guint used = 0;
    for (;;)
    {
        if (inbox->len - used < 4)
            break;
        guint32 length;
        memcpy (&length, inbox->data + used, 4);
        if (length < HEAD_BYTES - 4 || length > MAX_FRAME)
        {
            fprintf (stderr, "[WebHelper] malformed frame from the player; leaving\n");
            gtk_main_quit();
            return FALSE;
        }
        if (inbox->len - used < 4 + length)
            break;
        const unsigned char* frame = inbox->data + used;
        guint32 page;
        guint64 id;
        memcpy (&page, frame + 5, 4);
        memcpy (&id, frame + 9, 8);
        handleFrame ((char) frame[4], page, id, frame + HEAD_BYTES, length - (HEAD_BYTES - 4));
        used += 4 + length;
    }
    if (used > 0)
        g_byte_array_remove_range (inbox, 0, used);
    /* A large frame (a queue of the whole library) grew the buffer to its size, and a byte
       array never gives room back: once it is read, a small buffer takes its place. Its copies
       on the way to the page are freed a moment later; the heap then gives back the room. */
    if (inbox->len == 0 && used > INBOX_KEPT)
    {
        g_byte_array_unref (inbox);
        inbox = g_byte_array_new();
        if (trimSource == 0)
            trimSource = g_timeout_add_seconds (2, trimHeap, NULL);
    }
    return TRUE;
}

static gboolean watchParent (gpointer unused)
{
    if (getppid() != parentPid)
        gtk_main_quit();
    return G_SOURCE_CONTINUE;
}

static void onQuitSignal (int sig)
{
    (void) sig;
    _exit (0);
}

/* The player destroys the window the plug sits in when it closes a tool window or a page; the
   server destroys the plug's window with it, and requests already on their way for it (drawing,
   the plug's own teardown) then fail with BadWindow or BadDrawable. GDK's handler ends the
   process on any error outside its traps (exit code 1): those two are expected here and
   ignored; every other error still goes to GDK. */
static XErrorHandler gdkErrorHandler = NULL;

static int onXError (Display* display, XErrorEvent* error)
{
    if (error->error_code == BadWindow || error->error_code == BadDrawable)
    {
        static int told = 0;
        if (! told++)
            fprintf (stderr, "[WebHelper] ignored an X error on window 0x%lx that the player destroyed\n", error->resourceid);
        return 0;
    }
    return gdkErrorHandler != NULL ? gdkErrorHandler (display, error) : 0;
}

int main (int argc, char** argv)
{
    parentPid = getppid();
    prctl (PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parentPid)
        return 0;
    signal (SIGPIPE, SIG_IGN);
    signal (SIGTERM, onQuitSignal);

    /* Without a session bus, GTK, WebKit and the accessibility bridge would autolaunch one
     * through X11, which outlives this process: an address they refuse at once stops that (the
     * player sets the same when it starts this helper with no bus). */
    const char* bus = g_getenv ("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = g_getenv ("XDG_RUNTIME_DIR");
    gchar* runtimeBus = runtime != NULL && runtime[0] == '/' ? g_build_filename (runtime, "bus", NULL) : NULL;
    if ((bus == NULL || bus[0] == 0) && (runtimeBus == NULL || ! g_file_test (runtimeBus, G_FILE_TEST_EXISTS)))
    {
        g_setenv ("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
        g_setenv ("NO_AT_BRIDGE", "1", TRUE);
        g_setenv ("GTK_A11Y", "none", TRUE);
    }
    g_free (runtimeBus);

    /* Software drawing: the window is embedded into another process's window, often on a
     * virtual display, where the GPU paths of WebKit only add ways to fail. */
    g_setenv ("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
    g_setenv ("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);

    /* The player gives its pixels per unit, with each page: pages are zoomed by that on plugs
       of real pixels, so the desktop's own scale (which GTK would apply on top, in whole steps)
       is set aside. */
    gboolean zoomed = FALSE;
    const char* dataDir = NULL;
    for (int i = 1; i < argc; ++i)
    {
        if (strcmp (argv[i], "--related-views") == 0)
            relatedViews = TRUE;
        else if (strcmp (argv[i], "--zoomed") == 0)
            zoomed = TRUE;
        else if (i + 1 < argc && strcmp (argv[i], "--data-dir") == 0 && argv[i + 1][0] == '/')
            dataDir = argv[++i];
    }
    if (zoomed)
    {
        g_setenv ("GDK_SCALE", "1", TRUE);
        g_unsetenv ("GDK_DPI_SCALE");
    }

    gtk_init (&argc, &argv);
    if (GDK_IS_X11_DISPLAY (gdk_display_get_default()))
        gdkErrorHandler = XSetErrorHandler (onXError);
    if (zoomed)
    {
        /* Text follows the zoom alone: a font resolution from Xft.dpi would scale it twice. */
        gdk_screen_set_resolution (gdk_screen_get_default(), 96.0);
        g_object_set (gtk_settings_get_default(), "gtk-xft-dpi", 96 * 1024, NULL);
    }

    pages = g_hash_table_new (g_direct_hash, g_direct_equal);
    inbox = g_byte_array_new();

    if (dataDir != NULL)
    {
        /* Cookies and storage kept in the folder, shared by every view given the same one. */
        char* cache = g_build_filename (dataDir, "cache", NULL);
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new ("base-data-directory", dataDir,
                                                                          "base-cache-directory", cache, NULL);
        context = webkit_web_context_new_with_website_data_manager (data);
        /* No disk cache: pages of a signed-in account may carry its token in what they load. */
        webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        char* cookies = g_build_filename (dataDir, "cookies.sqlite", NULL);
        webkit_cookie_manager_set_persistent_storage (webkit_website_data_manager_get_cookie_manager (data), cookies,
                                                      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        g_free (cookies);
        g_free (cache);
        g_object_unref (data);
    }
    else
    {
        context = webkit_web_context_new_ephemeral();
        /* The pages come from the player over a pipe: a browser's memory cache and its cache of
           pages gone back from only hold a second copy of what the player answers at once. */
        webkit_web_context_set_cache_model (context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    }
    webkit_web_context_register_uri_scheme (context, SCHEME, onSchemeRequest, NULL, NULL);
    webkit_security_manager_register_uri_scheme_as_secure (webkit_web_context_get_security_manager (context), SCHEME);
    /* Module scripts are fetched in CORS mode; the pages' own scheme must allow it. */
    webkit_security_manager_register_uri_scheme_as_cors_enabled (webkit_web_context_get_security_manager (context), SCHEME);

    GIOChannel* input = g_io_channel_unix_new (STDIN_FILENO);
    g_io_add_watch (input, G_IO_IN | G_IO_HUP | G_IO_ERR, onInput, NULL);
    g_timeout_add (500, watchParent, NULL);

    gtk_main();
    return 0;
}
