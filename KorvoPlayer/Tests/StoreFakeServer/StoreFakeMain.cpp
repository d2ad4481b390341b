// The loopback store and tool registry as a program of its own, for running the real player
// against them: korvo_store_fake <store port> <registry port> <foreign port> [--auto-install].
// The raw registry address answers an error page (so the mirror is used); every request is
// printed, with whether it carried a token and which cookies. Ends on a line on standard input
// or when its input closes.

#include "KorvoPch.h"
#include "Support/StoreFake.h"
#include "Support/ZipFixtures.h"

#include <iostream>

namespace zips = korvotest::zips;

namespace
{
// Three loopback servers stand in for the store, a tool registry and a foreign site, and the main
// thread only sets them up and then waits. The store's page talks to the player through
// window.korvo.call and logs each answer on itself, while its archives, cookies and JSON come from
// fixed routes. AUTO and FOREIGN in the page's script are placeholders, which main must fill in
// before the routes copy the page. A second thread polls the three request logs and prints what is
// new. It holds references to main's locals, so it has to be joined before main returns.
const char* storePage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>Store</title>
<style>body{font-family:sans-serif;background:#1e1e1e;color:#eee;margin:0;padding:28px}
h1{margin:0 0 6px;font-size:26px}.sub{color:#9a9a9a;margin-bottom:22px}
.grid{display:flex;gap:18px;flex-wrap:wrap}.card{background:#2a2a2a;border-radius:12px;padding:16px;width:260px}
.thumb{height:120px;border-radius:8px;margin-bottom:12px}
button{background:#e3507a;color:#fff;border:0;border-radius:8px;padding:8px 16px;font-size:14px}
#log{margin-top:22px;background:#111;border-radius:8px;padding:12px;font-family:monospace;font-size:13px;min-height:120px;white-space:pre}
</style></head><body>
<h1>Korvo Store</h1><div class="sub" id="who">checking account…</div>
<div class="grid">
<div class="card"><div class="thumb" style="background:linear-gradient(135deg,#1c92d2,#f2fcfe)"></div>
<b>Ocean Waves</b><div class="sub">Web wallpaper · free</div><button id="i1">Install</button> <button id="u1">Update to 1.1.0</button></div>
<div class="card"><div class="thumb" style="background:linear-gradient(135deg,#ee0979,#ff6a00)"></div>
<b>Sunset Skin</b><div class="sub">Now-playing skin · free</div><button id="i2">Install</button></div>
<div class="card"><div class="thumb" style="background:linear-gradient(135deg,#42275a,#734b6d)"></div>
<b>Rainy Day Mix</b><div class="sub">Assistant prompt · free</div><button id="p1">Use</button></div>
</div><div id="log"></div>
<script>
const log = (t) => { document.getElementById('log').textContent += t + "\n"; };
const call = (n, ...a) => window.korvo.call(n, ...a);
const cat = new URLSearchParams(location.search).get('category') || '';
log('category: ' + cat);
window.addEventListener('__storeProgress', e => log('progress ' + e.detail.id + ' ' + e.detail.phase));
call('getAuthState').then(s => { document.getElementById('who').textContent =
  s.loggedIn ? ('Signed in as ' + (s.user && s.user.displayName)) : 'Not signed in'; });
const install = (id, name, category, version = '1.0.0') => call('storeInstall', {id, name, category, version})
  .then(r => log('answer ' + JSON.stringify(r)), e => log('error ' + e));
document.getElementById('i1').onclick = () => install('ocean1', 'Ocean Waves', 'wallpaper');
document.getElementById('u1').onclick = () => install('ocean1', 'Ocean Waves', 'wallpaper', '1.1.0');
document.getElementById('i2').onclick = () => install('sunset1', 'Sunset Skin', 'npskin');
document.getElementById('p1').onclick = () => call('storeUsePrompt', {title: 'Rainy Day Mix', category: 'prompts',
  content: 'Make me a playlist for a rainy afternoon from my library: slow, warm, mostly acoustic.'})
  .then(r => log('prompt ' + JSON.stringify(r)), e => log('error ' + e));
call('storeGetInstalled').then(r => log('installed: ' + Object.keys(r.items).join(', ')));
if (AUTO) setTimeout(() => install('ocean1', 'Ocean Waves', 'wallpaper'), 800);
if (FOREIGN) setTimeout(() => { log('trying ' + FOREIGN); location.href = FOREIGN; }, 2500);
</script></body></html>)HTML";

// The two inputs are never read: the button hands the player a fixed token and user through
// authLogin and posts nothing to the server. The session cookie is separate and comes with the
// response that delivers this page.
const char* loginPage = R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>Sign in</title>
<style>body{font-family:sans-serif;background:#1e1e1e;color:#eee;padding:36px}
input{display:block;width:100%;margin:8px 0 16px;padding:8px;border-radius:6px;border:0}
button{background:#e3507a;color:#fff;border:0;border-radius:8px;padding:10px 18px;font-size:15px}</style></head><body>
<h2>Sign in to Korvo Store</h2><label>User</label><input value="ada"><label>Password</label><input type="password" value="secret">
<button id="go">Sign in</button><p id="msg"></p>
<script>
document.getElementById('go').onclick = () => window.korvo.call('authLogin',
  {token: 'tok-FAKE-STORE-4242', user: {displayName: 'Ada Lovelace', username: 'ada', avatarUrl: ''}})
  .then(r => document.getElementById('msg').textContent = JSON.stringify(r));
</script></body></html>)HTML";

// The gradient and title match the Ocean Waves card on the store page, so the installed wallpaper
// can be recognised by eye.
juce::String wallpaperPage()
{
    return "<!doctype html><html><body style='margin:0;background:linear-gradient(135deg,#1c92d2,#f2fcfe);height:100vh'>"
           "<h1 style='font-family:sans-serif;color:#fff;padding:40px'>Ocean Waves</h1></body></html>";
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        std::cerr << "usage: korvo_store_fake <store port> <registry port> <foreign port> [--auto-install]\n";
        return 2;
    }
    // Only the fourth argument is looked at; the flag in any other place has no effect.
    const bool autoInstall = argc > 4 && std::string (argv[4]) == "--auto-install";
    korvotest::StoreFake store (std::atoi (argv[1])), registry (std::atoi (argv[2])), foreign (std::atoi (argv[3]));
    // The ports are read back from the servers, so one that got none ends the run here with 1,
    // while wrong usage gives 2.
    if (store.port() <= 0 || registry.port() <= 0 || foreign.port() <= 0)
    {
        std::cerr << "cannot bind\n";
        return 1;
    }

    std::string page = storePage;
    // The search resumes behind the inserted text, so a replacement that contained its own
    // placeholder could not loop forever.
    const auto replace = [&page] (const std::string& what, const std::string& with)
    {
        for (auto at = page.find (what); at != std::string::npos; at = page.find (what, at + with.size()))
            page.replace (at, what.size(), with);
    };
    // The closing bracket is part of the pattern and is put back, so "if (AUTO)" becomes "if
    // (true)" or "if (false)".
    replace ("AUTO)", autoInstall ? "true)" : "false)");
    // This fills both "if (FOREIGN)" and the log call. Without the flag the condition becomes "if
    // ('')", which is false in JavaScript, so the page stays where it is.
    replace ("FOREIGN)", autoInstall ? "'" + foreign.url() + "/')" : "'')");
    // The assignment to location.href ends in a semicolon, so the pattern above does not match it
    // and it needs its own.
    replace ("FOREIGN;", "'" + foreign.url() + "/';");

    // The lambda copies the page as it is now, so a replacement made after this line would not be
    // served.
    store.route ("GET /", [page] (const httplib::Request&, httplib::Response& res) { res.set_content (page, "text/html"); });
    store.route ("GET /prompts", [page] (const httplib::Request&, httplib::Response& res) { res.set_content (page, "text/html"); });
    store.route ("GET /login", [] (const httplib::Request&, httplib::Response& res)
    {
        // Max-Age makes this a cookie that lasts a day (86400 s) rather than one that ends with
        // the browser session, and HttpOnly hides it from the page's scripts.
        res.set_header ("Set-Cookie", "store_session=s3ss10n; Path=/; Max-Age=86400; HttpOnly");
        res.set_content (loginPage, "text/html");
    });
    store.route ("POST /api/auth/logout", [] (const httplib::Request&, httplib::Response& res)
    {
        // A browser drops a cookie only when name and path match the one it holds, so both repeat
        // what the login route set.
        res.set_header ("Set-Cookie", "store_session=; Path=/; Max-Age=0");
        res.set_content ("{\"ok\":true}", "application/json");
    });
    store.text ("GET /api/me/points", "{\"balance\": 1234}", "application/json");
    // This archive keeps its page inside a folder and the next one has it at the root, so installs
    // meet both layouts. Install and Update to 1.1.0 name the same item, and this is the only
    // archive served for it.
    store.bytes ("GET /api/items/ocean1/download", zips::toString (zips::build ({ { "ocean/index.html", wallpaperPage() } })));
    store.bytes ("GET /api/items/sunset1/download",
                 zips::toString (zips::build ({ { "index.html", "<html><body style='background:#ee0979'>Sunset</body></html>" } })));
    // The type says PNG but the body is plain text, so decoding it as an image fails.
    store.text ("GET /cover/ocean1", "not a real png", "image/png");
    store.text ("POST /api/items", "{\"id\":\"up1\",\"status\":\"pending\"}", "application/json");

    // The raw address fails with an error page; the mirror has the list.
    registry.text ("GET /raw/registry.json", "<html>rate limited</html>", "text/html", 429);
    juce::StringArray rows;
    const struct { const char* id; const char* name; const char* version; const char* description; } tools[] = {
        { "spectrum", "Spectrum Scope", "1.2.0", "A live spectrum of what plays." },
        { "tagfixer", "Tag Fixer", "2.0.0", "Finds and mends broken tags in bulk." },
        { "lyricsync", "Lyrics Sync", "0.9.1", "Times plain lyrics against the track." },
        { "bpmtap", "BPM Tap", "1.0.0", "Tap along to measure the tempo." },
    };
    // Each tool is built once, and the same bytes are served and hashed, so the sha256 in its row
    // matches the download.
    for (const auto& t : tools)
    {
        // The tool names itself as the registry names it, as a published tool does.
        const auto zip = zips::tool (t.id, t.version, juce::String ("<h1>") + t.name + "</h1>", t.name);
        const auto path = std::string ("/tools/") + t.id + ".zip";
        registry.bytes ("GET " + path, zips::toString (zip));
        // The row is joined by hand without escaping, so a quote or backslash in the table above
        // would break the JSON. The download address is absolute and uses the registry's own port,
        // ending for example in /tools/bpmtap.zip.
        rows.add (juce::String ("{\"id\":\"") + t.id + "\",\"name\":\"" + t.name + "\",\"version\":\"" + t.version
                  + "\",\"description\":\"" + t.description + "\",\"download\":\"" + juce::String (registry.url() + path)
                  + "\",\"sha256\":\"" + zips::sha256 (zip) + "\"}");
    }
    // The list can be registered only after the loop, when all rows exist.
    registry.text ("GET /mirror/registry.json", ("{\"plugins\":[" + rows.joinIntoString (",") + "]}").toStdString(), "application/json");

    // Printed once every route is in place, so a script may wait for this line before it starts
    // the player; endl flushes it even into a pipe.
    std::cout << "ready store=" << store.url() << " registry=" << registry.url() << " foreign=" << foreign.url() << std::endl;
    std::atomic<bool> done { false };
    std::thread reporter ([&]
    {
        // For each server, the index of the first request not yet printed: with 2 shown and 5
        // logged, the pass prints entries 2, 3 and 4.
        size_t shown[3] = { 0, 0, 0 };
        korvotest::StoreFake* all[3] = { &store, &registry, &foreign };
        const char* names[3] = { "store", "registry", "foreign" };
        while (! done)
        {
            // Servers are visited in turn, so lines of one server keep their order, but within a
            // pass lines of different servers are not sorted by time.
            for (int i = 0; i < 3; ++i)
            {
                const auto log = all[i]->requests();
                for (; shown[i] < log.size(); ++shown[i])
                {
                    const auto& r = log[shown[i]];
                    // A line reads like "store GET /prompts?category=x auth=no cookie=[]". The
                    // token itself is not printed, but cookies are shown in full.
                    std::cout << names[i] << " " << r.method << " " << r.path << (r.query.empty() ? "" : "?" + r.query)
                              << " auth=" << (r.hasHeader ("Authorization") ? "yes" : "no")
                              << " cookie=[" << r.header ("Cookie") << "]" << std::endl;
                }
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
    });
    std::string line;
    // The result is not checked because a line and a closed input both mean stop.
    std::getline (std::cin, line);
    // The flag must be set before the join, or the reporter would never leave its loop; it notices
    // within about 100 ms, after its sleep.
    done = true;
    reporter.join();
    return 0;
}
