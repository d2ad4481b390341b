/* A tiny X application for the wallpaper tests: one window filled with a colour, owned (through
 * _NET_WM_PID) by this process. "--colour RRGGBB" picks the colour; "--record FILE" writes every
 * argument it got, one a line, then its working folder, so a test sees the command it was given. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main (int argc, char** argv)
{
    unsigned long colour = 0x30c060;
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (strcmp (argv[i], "--colour") == 0)
            colour = strtoul (argv[i + 1], NULL, 16);
        if (strcmp (argv[i], "--record") == 0)
        {
            FILE* f = fopen (argv[i + 1], "w");
            if (f == NULL)
                return 2;
            for (int j = 1; j < argc; ++j)
                fprintf (f, "%s\n", argv[j]);
            char cwd[4096];
            fprintf (f, "cwd=%s\n", getcwd (cwd, sizeof cwd) != NULL ? cwd : "");
            fclose (f);
        }
    }
    Display* d = XOpenDisplay (NULL);
    if (d == NULL)
        return 1;
    Window w = XCreateSimpleWindow (d, DefaultRootWindow (d), 30, 30, 320, 200, 0, 0, colour);
    XStoreName (d, w, "korvo-tiny-window");
    long pid = (long) getpid();
    XChangeProperty (d, w, XInternAtom (d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace, (unsigned char*) &pid, 1);
    XSelectInput (d, w, ExposureMask);
    XMapWindow (d, w);
    for (;;)
    {
        XEvent e;
        XNextEvent (d, &e);
    }
}
