/*
 * Keeps the icon texts as string literals in one constant table and finds them by name with a
 * linear search. Two macros wrap the drawing commands in a complete SVG document at compile time,
 * so a lookup hands out a finished text without building or allocating anything. Nothing here is
 * written after start-up, which is why lookups need no lock and the returned pointers stay valid
 * for the whole run. The code uses nothing but the C string header, with no JUCE type, so a
 * program without the interface code can link it.
 */
#include "UI/Theme/SvgIconTexts.h"

#include <cstring>

namespace SvgIcons
{
namespace
{
// Joins adjacent string literals, so the body has to be a literal itself; a variable or a function
// result does not compile. Attributes use single quotes so that the C++ strings need no escapes.
// The wrapper sets no fill, and a shape without one is black by the SVG standard, which is the
// colour the icon factories look for and replace. The 24-unit box only fixes proportions: "Stop"
// spans 6 to 18, so its square takes 12 of 24 units, half the icon at whatever size it is drawn.
// In the larger variant 24 × 42.6667 gives 1024.0008, so the same grid fills its box.
#define KORVO_SVG24(body) "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>" body "</svg>"
// Large icons are drawn on a 24-unit grid scaled up to their 1024-unit view box.
#define KORVO_SVG1024(body) "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 1024 1024'><g transform='scale(42.6667)'>" body "</g></svg>"

// Two plain pointers to literals, owning nothing. Because the struct is an aggregate without a
// constructor, the table built from it is initialised at compile time and is ready before any
// dynamic initialiser runs, so another static object may look up an icon while it is being
// constructed. A std::string or juce::String member would end that: the table would then depend on
// the order in which source files are initialised. It would also allocate for each entry at
// start-up, and a returned text would live only as long as the table.
struct IconText
{
    // Has to match the icon's entry in KORVO_SVG_ICONS letter for letter, case included. The
    // factory macro turns that entry into a string, so X (MiniWindow) looks up "MiniWindow" and
    // defines createMiniWindowIcon. The compiler does not compare the two lists: after a rename on
    // one side only, the program still builds, the lookup misses and the factory returns null, so
    // the icon just fails to appear. The search passes this pointer straight to strcmp, so it must
    // not be null.
    const char* name;
    const char* svg;
};

// Order does not affect the result as long as names are unique; with a duplicate, the earlier
// entry wins and the later one is unreachable. A new icon needs a row here and an entry in
// KORVO_SVG_ICONS. Where a shape needs a hole, many paths use the even-odd rule, under which an
// outline inside another cuts it out; dropping the attribute can fill the hole. "AudioEffects",
// "RankMedal" and "Folder" are written out in full because their root elements or coordinates
// differ from the macros. "RankMedal" gets its ring from a white disc of radius 196 over a black
// one of 250, 54 units wide.
const IconText iconTexts[] = {
    { "Share", KORVO_SVG24 ("<path d='M18 16.1c-.8 0-1.5.3-2 .8L8.9 12.7c.1-.2.1-.5.1-.7s0-.5-.1-.7L16 7.2c.5.5 1.2.8 2 .8 1.7 0 3-1.3 3-3s-1.3-3-3-3-3 1.3-3 3c0 .2 0 .5.1.7L8 9.8C7.5 9.3 6.8 9 6 9c-1.7 0-3 1.3-3 3s1.3 3 3 3c.8 0 1.5-.3 2-.8l7.1 4.2c-.1.2-.1.4-.1.6 0 1.6 1.3 2.9 3 2.9s3-1.3 3-2.9-1.3-2.9-3-2.9z'/>") },
    { "Play", KORVO_SVG24 ("<path d='M8 5v14l11-7z'/>") },
    { "Pause", KORVO_SVG24 ("<path d='M6 19h4V5H6v14zm8-14v14h4V5h-4z'/>") },
    { "Stop", KORVO_SVG24 ("<path d='M6 6h12v12H6z'/>") },
    { "Volume", KORVO_SVG24 ("<path d='M3 9v6h4l5 5V4L7 9H3z'/><path d='M14 7.2v1.7a3.4 3.4 0 0 1 0 6.2v1.7a5 5 0 0 0 0-9.6z'/><path d='M14 3.2v1.7a7.3 7.3 0 0 1 0 14.2v1.7a9 9 0 0 0 0-17.6z'/>") },
    { "Repeat", KORVO_SVG24 ("<path d='M7 7h10v3l4-4-4-4v3H5v6h2V7zm10 10H7v-3l-4 4 4 4v-3h12v-6h-2v4z'/>") },
    { "RepeatOne", KORVO_SVG24 ("<path d='M7 7h10v3l4-4-4-4v3H5v6h2V7zm10 10H7v-3l-4 4 4 4v-3h12v-6h-2v4z'/><path d='M11 9.5h1.5v5H11v-3.4l-1 .5V10.4z'/>") },
    { "Shuffle", KORVO_SVG24 ("<path d='M10.6 9.2L5.4 4 4 5.4l5.2 5.2 1.4-1.4zM14.5 4l2 2L4 18.6 5.4 20 18 7.5l2 2V4h-5.5zm.3 9.4l-1.4 1.4 3.1 3.1-2 2.1H20v-5.5l-2 2-3.2-3.1z'/>") },
    { "History", KORVO_SVG24 ("<path d='M13 3a9 9 0 0 0-9 9H1l3.9 3.9L9 12H6a7 7 0 1 1 2.1 5l-1.4 1.4A9 9 0 1 0 13 3zm-1 5v5l4.3 2.5.7-1.2-3.5-2.1V8H12z'/>") },
    { "Fire", KORVO_SVG24 ("<path d='M13.5.7s.7 2.6.7 4.7c0 2-1.3 3.6-3.3 3.6S7.4 7.4 7.4 5.4V5C5.5 7.4 4 10.4 4 13.7a8 8 0 0 0 16 0C20 8.3 17.4 3.5 13.5.7zM11.7 20c-1.8 0-3.2-1.4-3.2-3.1 0-1.6 1-2.8 2.8-3.1 1.8-.4 3.6-1.2 4.6-2.6.4 1.3.6 2.6.6 4A4.8 4.8 0 0 1 11.7 20z'/>") },
    { "Bell", KORVO_SVG24 ("<path d='M12 22a2 2 0 0 0 2-2h-4a2 2 0 0 0 2 2zm6-6v-5c0-3.1-1.6-5.6-4.5-6.3V4a1.5 1.5 0 0 0-3 0v.7C7.6 5.4 6 7.9 6 11v5l-2 2v1h16v-1l-2-2z'/>") },
    { "Download", KORVO_SVG24 ("<path d='M19 9h-4V3H9v6H5l7 7 7-7z'/><path d='M5 18v2h14v-2H5z'/>") },
    { "Dsp", KORVO_SVG24 ("<path d='M3 14h2.5v6H3zM7.4 8h2.5v12H7.4zM11.8 4h2.5v16h-2.5zM16.2 10h2.5v10h-2.5zM20.6 16H23v4h-2.4z'/>") },
    { "Copy", KORVO_SVG24 ("<path d='M16 1H4a2 2 0 0 0-2 2v14h2V3h12V1zm3 4H8a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h11a2 2 0 0 0 2-2V7a2 2 0 0 0-2-2zm0 16H8V7h11v14z'/>") },
    { "Check", KORVO_SVG24 ("<path d='M9 16.17L4.83 12l-1.42 1.41L9 19 21 7l-1.41-1.41z'/>") },
    { "Rewind", KORVO_SVG24 ("<path d='M11 18V6l-8.5 6 8.5 6zm.5-6l8.5 6V6l-8.5 6z'/>") },
    { "Forward", KORVO_SVG24 ("<path d='M4 18l8.5-6L4 6v12zm9-12v12l8.5-6L13 6z'/>") },
    { "ArrowLeft", KORVO_SVG24 ("<path d='M20 11H7.83l5.59-5.59L12 4l-8 8 8 8 1.41-1.41L7.83 13H20v-2z'/>") },
    { "ArrowRight", KORVO_SVG24 ("<path d='M4 13h12.17l-5.59 5.59L12 20l8-8-8-8-1.41 1.41L16.17 11H4v2z'/>") },
    { "Save", KORVO_SVG24 ("<path fill-rule='evenodd' d='M3 3h14l4 4v14H3V3zm2 2v14h14V7.8L16.2 5H15v5H7V5H5zm4 0v3h4V5H9zm3 8a3 3 0 1 1 0 6 3 3 0 0 1 0-6z'/>") },
    { "Store", KORVO_SVG24 ("<path d='M18 6h-2a4 4 0 0 0-8 0H6a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2zm-6-2a2 2 0 0 1 2 2h-4a2 2 0 0 1 2-2zm-2 6a2 2 0 0 0 4 0h2a4 4 0 0 1-8 0h2z'/>") },
    { "MiniWindow", KORVO_SVG24 ("<path fill-rule='evenodd' d='M2 4h20v16H2V4zm2 2v12h16V6H4zm7 5h8v6h-8v-6z'/>") },
    { "Refresh", KORVO_SVG24 ("<path d='M17.65 6.35A8 8 0 1 0 19.73 14h-2.08A6 6 0 1 1 12 6c1.66 0 3.14.69 4.22 1.78L13 11h7V4l-2.35 2.35z'/>") },
    { "ChevronUp", KORVO_SVG24 ("<path d='M7.41 15.41L12 10.83l4.59 4.58L18 14l-6-6-6 6z'/>") },
    { "ChevronDown", KORVO_SVG24 ("<path d='M7.41 8.59L12 13.17l4.59-4.58L18 10l-6 6-6-6z'/>") },
    { "ChevronRight", KORVO_SVG24 ("<path d='M10 6L8.59 7.41 13.17 12l-4.58 4.59L10 18l6-6z'/>") },
    { "Home", KORVO_SVG24 ("<path d='M10 20v-6h4v6h5v-8h3L12 3 2 12h3v8z'/>") },
    { "Artist", KORVO_SVG24 ("<circle cx='12' cy='8' r='4'/><path d='M4 20c0-3.3 3.6-6 8-6s8 2.7 8 6v1H4v-1z'/>") },
    { "Appearance", KORVO_SVG24 ("<path fill-rule='evenodd' d='M12 2C6.5 2 2 6.5 2 12s4.5 10 10 10c.9 0 1.5-.7 1.5-1.5 0-.4-.2-.8-.4-1-.3-.3-.4-.6-.4-1 0-.8.7-1.5 1.5-1.5H16c3.3 0 6-2.7 6-6C22 6 17.5 2 12 2zM6.5 13a1.5 1.5 0 1 1 0-3 1.5 1.5 0 0 1 0 3zm3-4a1.5 1.5 0 1 1 0-3 1.5 1.5 0 0 1 0 3zm5 0a1.5 1.5 0 1 1 0-3 1.5 1.5 0 0 1 0 3zm3 4a1.5 1.5 0 1 1 0-3 1.5 1.5 0 0 1 0 3z'/>") },
    { "Visualization", KORVO_SVG24 ("<path d='M7 2v11h3v9l7-12h-4l4-8z'/>") },
    { "Osc", KORVO_SVG24 ("<path d='M12 21l-3.5-7h7z'/><path d='M12 9a6 6 0 0 0-4.2 1.8l1.4 1.4a4 4 0 0 1 5.6 0l1.4-1.4A6 6 0 0 0 12 9z'/><path d='M12 4.5a10.5 10.5 0 0 0-7.4 3.1L6 9a8.5 8.5 0 0 1 12 0l1.4-1.4A10.5 10.5 0 0 0 12 4.5z'/>") },
    { "Server", KORVO_SVG24 ("<path fill-rule='evenodd' d='M3 3h18v5H3V3zm0 6.5h18v5H3v-5zM3 16h18v5H3v-5zm2.5-11v1.5H7V5H5.5zm0 6.5v1.5H7v-1.5H5.5zm0 6.5v1.5H7V18H5.5z'/>") },
    { "Info", KORVO_SVG24 ("<path d='M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm1 15h-2v-6h2v6zm0-8h-2V7h2v2z'/>") },
    { "Warning", KORVO_SVG24 ("<path d='M1 21h22L12 2 1 21zm12-3h-2v-2h2v2zm0-4h-2v-4h2v4z'/>") },
    { "Help", KORVO_SVG24 ("<path d='M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm1 17h-2v-2h2v2zm2.1-7.8l-.9.9c-.7.7-1.2 1.3-1.2 2.9h-2v-.5c0-1.1.4-2.1 1.2-2.8l1.2-1.3A2 2 0 0 0 12 7a2 2 0 0 0-2 2H8a4 4 0 0 1 8 0c0 .9-.4 1.7-.9 2.2z'/>") },
    { "Tool", KORVO_SVG24 ("<path d='M22.7 19l-9.1-9.1c.9-2.3.4-5-1.5-6.9-2-2-5-2.4-7.4-1.3L9 6 6 9 1.6 4.7C.4 7.1.9 10.1 2.9 12.1c1.9 1.9 4.6 2.4 6.9 1.5l9.1 9.1c.4.4 1 .4 1.4 0l2.3-2.3c.5-.4.5-1.1.1-1.4z'/>") },
    { "Playlist", KORVO_SVG24 ("<path d='M3 6h12v2H3zm0 4h12v2H3zm0 4h8v2H3zm14-8v8.2a3 3 0 1 0 2 2.8V8h3V6h-5z'/>") },
    { "AddPlaylist", KORVO_SVG24 ("<path d='M3 6h12v2H3zm0 4h12v2H3zm0 4h8v2H3zm14 0v-3h-2v3h-3v2h3v3h2v-3h3v-2h-3z'/>") },
    { "Heart", KORVO_SVG24 ("<path d='M12 21.35l-1.45-1.32C5.4 15.36 2 12.28 2 8.5 2 5.42 4.42 3 7.5 3c1.74 0 3.41.81 4.5 2.09C13.09 3.81 14.76 3 16.5 3 19.58 3 22 5.42 22 8.5c0 3.78-3.4 6.86-8.55 11.54L12 21.35z'/>") },
    { "Video", KORVO_SVG24 ("<path fill-rule='evenodd' d='M3 9h18v11H3V9zm0-1l17.4-4.6.5 1.9L3.5 9.9 3 8z'/><path d='M7.5 6.8l2.6 2.2h2.6L10 6.2zM13 5.4L15.6 7.6h2.6L15.5 4.7z'/>") },
    { "WebPage", KORVO_SVG24 ("<path fill-rule='evenodd' d='M2 3h20v18H2V3zm2 6v10h16V9H4zm1-4v2h2V5H5zm3 0v2h2V5H8zm3 0v2h2V5h-2z'/>") },
    { "Eye", KORVO_SVG24 ("<path d='M12 4.5C7 4.5 2.7 7.6 1 12c1.7 4.4 6 7.5 11 7.5s9.3-3.1 11-7.5c-1.7-4.4-6-7.5-11-7.5zM12 17a5 5 0 1 1 0-10 5 5 0 0 1 0 10zm0-8a3 3 0 1 0 0 6 3 3 0 0 0 0-6z'/>") },
    { "Network", KORVO_SVG24 ("<path d='M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm6.9 6h-3a15.7 15.7 0 0 0-1.4-3.6A8 8 0 0 1 18.9 8zM12 4c.8 1.2 1.5 2.5 1.9 4h-3.8c.4-1.4 1.1-2.8 1.9-4zM4.3 14a8.2 8.2 0 0 1 0-4h3.4a16.5 16.5 0 0 0 0 4H4.3zm.8 2h3a15.7 15.7 0 0 0 1.4 3.6A8 8 0 0 1 5.1 16zm3-8h-3a8 8 0 0 1 4.3-3.6C8.9 5.6 8.5 6.8 8.1 8zM12 20c-.8-1.2-1.5-2.5-1.9-4h3.8c-.4 1.4-1.1 2.8-1.9 4zm2.3-6H9.7a14.7 14.7 0 0 1 0-4h4.6a14.7 14.7 0 0 1 0 4zm.3 5.6c.6-1.1 1.1-2.3 1.4-3.6h3a8 8 0 0 1-4.4 3.6zm1.7-5.6a16.5 16.5 0 0 0 0-4h3.4a8.2 8.2 0 0 1 0 4h-3.4z'/>") },
    { "Chart", KORVO_SVG24 ("<path d='M5 9.2h3V19H5V9.2zM10.6 5h2.8v14h-2.8V5zm5.6 8H19v6h-2.8v-6z'/>") },
    { "Edit", KORVO_SVG24 ("<path d='M3 17.25V21h3.75L17.81 9.94l-3.75-3.75L3 17.25zM20.71 7.04a1 1 0 0 0 0-1.41l-2.34-2.34a1 1 0 0 0-1.41 0l-1.83 1.83 3.75 3.75 1.83-1.83z'/>") },
    { "Image", KORVO_SVG24 ("<path fill-rule='evenodd' d='M3 3h18v18H3V3zm2 2v14h14V5H5zm1.5 12l3.5-4.5 2.5 3 3.5-4.5 4.5 6h-14z'/><circle cx='8.5' cy='8.5' r='1.5'/>") },
    { "Calendar", KORVO_SVG24 ("<path fill-rule='evenodd' d='M7 1h2v2h6V1h2v2h3a1 1 0 0 1 1 1v16a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1h3V1zM5 9v10h14V9H5zm2 2h3v3H7v-3z'/>") },
    { "Microphone", KORVO_SVG24 ("<path d='M12 14a3 3 0 0 0 3-3V5a3 3 0 0 0-6 0v6a3 3 0 0 0 3 3z'/><path d='M17 11a5 5 0 0 1-10 0H5a7 7 0 0 0 6 6.9V21h2v-3.1a7 7 0 0 0 6-6.9h-2z'/>") },
    { "Camera", KORVO_SVG24 ("<path d='M17 10.5V7a1 1 0 0 0-1-1H4a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1v-3.5l4 4v-11l-4 4z'/>") },
    { "Fullscreen", KORVO_SVG24 ("<path d='M7 14H5v5h5v-2H7v-3zm-2-4h2V7h3V5H5v5zm12 7h-3v2h5v-5h-2v3zM14 5v2h3v3h2V5h-5z'/>") },
    { "FullscreenExit", KORVO_SVG24 ("<path d='M5 16h3v3h2v-5H5v2zm3-8H5v2h5V5H8v3zm6 11h2v-3h3v-2h-5v5zm2-11V5h-2v5h5V8h-3z'/>") },
    { "MoreHorizontal", KORVO_SVG24 ("<circle cx='6' cy='12' r='2'/><circle cx='12' cy='12' r='2'/><circle cx='18' cy='12' r='2'/>") },
    { "MoreVertical", KORVO_SVG24 ("<circle cx='12' cy='6' r='2'/><circle cx='12' cy='12' r='2'/><circle cx='12' cy='18' r='2'/>") },

    { "MusicNote", KORVO_SVG1024 ("<path d='M9 4l12-2.5v13a3 3 0 1 1-2-2.8V6.3L11 7.9V17a3 3 0 1 1-2-2.8V4z'/>") },
    { "Prev", KORVO_SVG1024 ("<path d='M5 5h2.5v14H5zM19 5v14L8.5 12z'/>") },
    { "Next", KORVO_SVG1024 ("<path d='M16.5 5H19v14h-2.5zM5 5v14l10.5-7z'/>") },
    { "Settings", KORVO_SVG1024 ("<path fill-rule='evenodd' d='M10.3 2h3.4l.5 2.6 1.6.7 2.2-1.5 2.4 2.4-1.5 2.2.7 1.6 2.4.5v3.4l-2.4.5-.7 1.6 1.5 2.2-2.4 2.4-2.2-1.5-1.6.7-.5 2.6h-3.4l-.5-2.6-1.6-.7-2.2 1.5-2.4-2.4 1.5-2.2-.7-1.6L2 13.7v-3.4l2.4-.5.7-1.6L3.6 6 6 3.6l2.2 1.5 1.6-.7.5-2.4zM12 8.5a3.5 3.5 0 1 0 0 7 3.5 3.5 0 0 0 0-7z'/>") },
    { "Lyrics", KORVO_SVG1024 ("<path fill='#000000' fill-rule='evenodd' d='M6 2h12a4 4 0 0 1 4 4v12a4 4 0 0 1-4 4H6a4 4 0 0 1-4-4V6a4 4 0 0 1 4-4zm0 2a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V6a2 2 0 0 0-2-2H6z'/><path fill='#000000' d='M7 7h10v2h-4v8h-2V9H7z'/>") },
    { "Back", KORVO_SVG1024 ("<path d='M9 4L2 10l7 6v-4h5a5 5 0 0 1 0 10h-3v2h3a7 7 0 0 0 0-14H9V4z'/>") },
    { "AddFolder", KORVO_SVG1024 ("<path fill-rule='evenodd' d='M2 4h7l2 2h11v14H2V4zm2 2v12h16V8h-9.8l-2-2H4zm7 3h2v3h3v2h-3v3h-2v-3H8v-2h3V9z'/>") },
    { "Minimize", KORVO_SVG1024 ("<path fill-rule='evenodd' d='M6 2h12a4 4 0 0 1 4 4v12a4 4 0 0 1-4 4H6a4 4 0 0 1-4-4V6a4 4 0 0 1 4-4zm0 2a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V6a2 2 0 0 0-2-2H6z'/><path d='M6 10.5h3.5V7h1.5v5H6zM18 13.5h-3.5V17H13v-5h5z'/>") },
    { "Maximize", KORVO_SVG1024 ("<path fill-rule='evenodd' d='M7 2h15v15h-3v-2h1V4H9v1H7V2zM2 7h15v15H2V7zm2 2v11h11V9H4z'/>") },
    { "Close", KORVO_SVG1024 ("<path d='M4.2 2.8L12 10.6l7.8-7.8 1.4 1.4-7.8 7.8 7.8 7.8-1.4 1.4-7.8-7.8-7.8 7.8-1.4-1.4 7.8-7.8-7.8-7.8z'/>") },
    { "Apply", KORVO_SVG1024 ("<path fill-rule='evenodd' d='M4 2h11l4 4v5h-2V7h-3V4H6v16h6v2H4V2zm3 7h8v1.5H7V9zm0 3.5h6V14H7v-1.5zm13.3.2l1.5 1.5-6.8 6.8H13.5v-1.5l6.8-6.8z'/>") },
    { "Reset", KORVO_SVG1024 ("<path d='M6.35 6.35A8 8 0 1 1 4.27 14h2.08A6 6 0 1 0 12 6c-1.66 0-3.14.69-4.22 1.78L11 11H4V4l2.35 2.35z'/>") },
    { "Delete", KORVO_SVG1024 ("<path fill-rule='evenodd' d='M9 2h6l1 2h5v2H3V4h5l1-2zM5 7h14l-1 15H6L5 7zm2.1 2l.8 11h8.2l.8-11H7.1zm2.4 1.5h1.5v8H9.5v-8zm3.5 0h1.5v8H13v-8z'/>") },
    { "Import", KORVO_SVG1024 ("<path d='M11 2h2v9.2l3.3-3.3 1.4 1.4L12 15 6.3 9.3l1.4-1.4 3.3 3.3V2z'/><path d='M2 14h2v5h16v-5h2v7H2z'/>") },
    { "Export", KORVO_SVG1024 ("<path fill-rule='evenodd' d='M4 2h10l4 4v4h-2V7h-3V4H6v16h10v-3h2v5H4V2z'/><path d='M18 11l4 3.5-4 3.5v-2.5h-7v-2h7V11z'/>") },
    { "Plugin", KORVO_SVG1024 ("<path d='M20.5 11H19V7a2 2 0 0 0-2-2h-4V3.5a2.5 2.5 0 0 0-5 0V5H4a2 2 0 0 0-2 2v3.8h1.5a2.7 2.7 0 0 1 0 5.4H2V20a2 2 0 0 0 2 2h3.8v-1.5a2.7 2.7 0 0 1 5.4 0V22H17a2 2 0 0 0 2-2v-4h1.5a2.5 2.5 0 0 0 0-5z'/>") },
    { "DesktopWallpaper", KORVO_SVG1024 ("<path fill-rule='evenodd' d='M2 3h20v14h-8v2h3v2H7v-2h3v-2H2V3zm2 2v10h16V5H4z'/><path d='M5 14l4-5 3 3.5 2.5-2.5L19 14z'/><circle cx='8.25' cy='8.25' r='1.125'/>") },
    { "RemoteControl", KORVO_SVG1024 ("<path fill='currentColor' fill-rule='evenodd' d='M2 6h5v14H2V6zm1.5 1.5v10h2v-10h-2zM10 8h12v10h-5v1.5h2V21h-6v-1.5h2V18h-5V8zm1.5 1.5v7h9v-7h-9zM6 2.5a9 9 0 0 1 9 0l-.8 1.3a7.5 7.5 0 0 0-7.4 0L6 2.5zm1.6 2.6a5.5 5.5 0 0 1 5.8 0l-.8 1.3a4 4 0 0 0-4.2 0l-.8-1.3z'/>") },
    { "Person", KORVO_SVG1024 ("<path d='M12 12a4.5 4.5 0 1 0 0-9 4.5 4.5 0 0 0 0 9zm0 2c-4 0-9 2-9 5.5V22h18v-2.5C21 16 16 14 12 14z'/>") },
    { "Album", KORVO_SVG1024 ("<path fill-rule='evenodd' d='M2 4h12v16H2V4zm13 1.5a6.5 6.5 0 1 1 0 13v-2.2a4.3 4.3 0 1 0 0-8.6V5.5zM15 10.5a1.5 1.5 0 1 1 0 3v-3z'/>") },
    { "Genres", KORVO_SVG1024 ("<path fill-rule='evenodd' d='M3 3h7v7H3V3zm1.6 1.6v3.8h3.8V4.6H4.6zM3 14h7v7H3v-7zm1.6 1.6v3.8h3.8v-3.8H4.6zM14 14h7v7h-7v-7zm1.6 1.6v3.8h3.8v-3.8h-3.8zM17.5 2l4.5 4.5-4.5 4.5L13 6.5 17.5 2z'/>") },
    { "AudioEffects", "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 1024 1024' width='200' height='200'><g transform='scale(42.6667)'><path d='M5 3h2v6.2a2.5 2.5 0 0 1 0 4.6V21H5v-7.2a2.5 2.5 0 0 1 0-4.6V3zm6 0h2v11.2a2.5 2.5 0 0 1 0 4.6V21h-2v-2.2a2.5 2.5 0 0 1 0-4.6V3zm6 0h2v2.2a2.5 2.5 0 0 1 0 4.6V21h-2V9.8a2.5 2.5 0 0 1 0-4.6V3z'/></g></svg>" },
    { "ITunesCover", KORVO_SVG1024 ("<path fill-rule='evenodd' d='M6 2h12a4 4 0 0 1 4 4v12a4 4 0 0 1-4 4H6a4 4 0 0 1-4-4V6a4 4 0 0 1 4-4zm6 3.5a6.5 6.5 0 1 0 0 13 6.5 6.5 0 0 0 0-13zm1.3 2.3v5.4a1.8 1.8 0 1 1-1.2-1.7V9.6l-2.5.5v4.4a1.8 1.8 0 1 1-1.2-1.7V8.8l4.9-1z'/>") },
    { "RankMedal", "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 1024 1024'><path d='M360 70 L480 70 L452 432 L322 432 Z'/><path d='M544 70 L664 70 L702 432 L572 432 Z'/><circle cx='512' cy='610' r='250' fill='black'/><circle cx='512' cy='610' r='196' fill='white'/></svg>" },

    { "Search", KORVO_SVG24 ("<circle cx='11' cy='11' r='7' fill='none' stroke='black' stroke-width='1.5'/><line x1='16.5' y1='16.5' x2='21' y2='21' stroke='black' stroke-width='1.5' stroke-linecap='round'/>") },
    { "Grid", KORVO_SVG24 ("<rect x='3' y='3' width='7' height='7' rx='1.5' fill='none' stroke='black' stroke-width='1.5'/><rect x='14' y='3' width='7' height='7' rx='1.5' fill='none' stroke='black' stroke-width='1.5'/><rect x='3' y='14' width='7' height='7' rx='1.5' fill='none' stroke='black' stroke-width='1.5'/><rect x='14' y='14' width='7' height='7' rx='1.5' fill='none' stroke='black' stroke-width='1.5'/>") },
    { "List", KORVO_SVG24 ("<line x1='8' y1='6' x2='20' y2='6' stroke='black' stroke-width='1.5' stroke-linecap='round'/><line x1='8' y1='12' x2='20' y2='12' stroke='black' stroke-width='1.5' stroke-linecap='round'/><line x1='8' y1='18' x2='20' y2='18' stroke='black' stroke-width='1.5' stroke-linecap='round'/><circle cx='4' cy='6' r='1.5' fill='black'/><circle cx='4' cy='12' r='1.5' fill='black'/><circle cx='4' cy='18' r='1.5' fill='black'/>") },
    { "Ai", KORVO_SVG24 ("<path d='M3.5 20 L8.5 4 L13.5 20 M5.7 14.2 h5.6' fill='none' stroke='black' stroke-width='2.2' stroke-linecap='round' stroke-linejoin='round'/><path d='M19.5 4 v16' fill='none' stroke='black' stroke-width='2.2' stroke-linecap='round'/>") },
    { "MicrophoneOff", KORVO_SVG24 ("<path d='M12 14a3 3 0 0 0 3-3V5a3 3 0 0 0-6 0v6a3 3 0 0 0 3 3z'/><path d='M17 11a5 5 0 0 1-10 0H5a7 7 0 0 0 6 6.9V21h2v-3.1a7 7 0 0 0 6-6.9h-2z'/><line x1='3.6' y1='2.6' x2='20.4' y2='19.4' stroke='white' stroke-width='3.6' stroke-linecap='round'/><line x1='3.6' y1='2.6' x2='20.4' y2='19.4' stroke='black' stroke-width='1.8' stroke-linecap='round'/>") },
    { "Folder", "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 1152 1024' width='200' height='200'><path fill='#FFC107' d='M96 160h352l96 96h512a64 64 0 0 1 64 64v544a64 64 0 0 1-64 64H96a64 64 0 0 1-64-64V224a64 64 0 0 1 64-64z'/><path fill='#FFE082' d='M32 384h1088v480a64 64 0 0 1-64 64H96a64 64 0 0 1-64-64z'/><ellipse cx='520' cy='770' rx='72' ry='56' fill='#F44336'/><rect x='576' y='480' width='28' height='290' fill='#F44336'/><rect x='576' y='480' width='140' height='44' fill='#F44336'/></svg>" },
};
} // namespace

// Compares the name with each entry in turn, so the cost grows with the position: "Share" is found
// at the first comparison, "Folder" only at the last. That is cheap enough because each icon
// factory keeps the pointer in a static and asks just once; getSvgText searches again on each
// call. The name must not be null, since strcmp reads it at once. The result points into static
// storage, so the caller must neither free nor change it, and may keep it without a copy. The same
// known name gives the same pointer each time.
const char* findSvgText (const char* name)
{
    // The range loop takes the length from the array, so rows can be added without a count or an
    // end marker. strcmp compares the characters; comparing the pointers would fail for names
    // built at run time, such as those getSvgText passes in. It also compares the closing zero
    // byte, so a name that begins another one does not match it: "Repeat" stops at its own row and
    // is not mistaken for "RepeatOne", and "Chevron" matches none of the three chevrons. Case
    // counts as well, so "play" does not find "Play".
    for (const auto& t : iconTexts)
        if (std::strcmp (t.name, name) == 0)
            return t.svg;
    // Callers can use the result without a null check: getSvgText converts it directly to a
    // juce::String. The icon factories see the miss in getOrCreate, which tests the first
    // character before parsing. For a name such as "play" the loop runs through the whole table,
    // this line returns a text whose first byte is zero, and getOrCreate answers with a null
    // drawable and stores nothing. Like the table texts, this literal lives for the whole run, so
    // a caller may keep the pointer in a static whichever way the search ended.
    return "";
}
} // namespace SvgIcons
