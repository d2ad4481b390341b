/* Which cookies a domain's removal takes: the cookie's domain, one leading dot dropped, equal to
 * the domain or ending in "." followed by it (its subdomains). "notexample.com" is not
 * "example.com". Plain C so that the helper and the player's tests share it. */
#pragma once

#include <string.h>

static inline int korvoCookieDomainMatches (const char* cookieDomain, const char* domain)
{
    if (cookieDomain == NULL || domain == NULL || *domain == 0)
        return 0;
    if (*cookieDomain == '.')
        ++cookieDomain;
    const size_t c = strlen (cookieDomain), d = strlen (domain);
    if (c == d)
        return strcmp (cookieDomain, domain) == 0;
    return c > d && cookieDomain[c - d - 1] == '.' && strcmp (cookieDomain + (c - d), domain) == 0;
}
