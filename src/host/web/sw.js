// The site's service worker: keeps every file of this build (the names and the version are
// written in by the build), so that after one visit the demo plays without the network. The
// page itself comes from the network when it can, so a new build is seen at the next visit; the
// other files have content-hashed names and come from the cache first.
'use strict';

const VERSION = '@VERSION@';
const FILES = @FILES@;
const CACHE = `tesmarak-${VERSION}`;

self.addEventListener('install', (event) => {
    event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
    event.waitUntil(caches.keys()
        .then((keys) => Promise.all(keys.filter((k) => k.startsWith('tesmarak-') && k !== CACHE).map((k) => caches.delete(k))))
        .then(() => self.clients.claim()));
});

self.addEventListener('fetch', (event) => {
    const request = event.request;
    if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
    if (request.mode === 'navigate') {
        // The page from the network (kept for later), else the kept one whatever its query.
        event.respondWith(fetch(request)
            .then((response) => {
                if (response.ok) {
                    const copy = response.clone();
                    caches.open(CACHE).then((cache) => cache.put('./', copy));
                }
                return response;
            })
            .catch(() => caches.match('./', { cacheName: CACHE }).then((r) => r || Response.error())));
        return;
    }
    event.respondWith(caches.match(request, { cacheName: CACHE, ignoreSearch: true }).then((r) => r || fetch(request)));
});
