// Real windows in a test binary: without an application object the framework leaves X errors to
// Xlib, whose default handler ends the process on the first harmless BadAtom. Report instead.
#include <X11/Xlib.h>
#include <cstdio>

namespace
{
int reportXError (Display*, XErrorEvent* e)
{
    std::fprintf (stderr, "X error %d (request %d) ignored\n", (int) e->error_code, (int) e->request_code);
    return 0;
}

struct InstallXErrorHandler
{
    InstallXErrorHandler() { XSetErrorHandler (reportXError); }
} installXErrorHandler;
} // namespace
