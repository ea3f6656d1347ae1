// sw.js: the background offline worker. A till must reopen after a reload or
// a power cut while the shop server is out of reach, so the page and what it
// loads beside it (the sync badge script, the logo, the manifest) are kept:
// each is fetched from the network first and, when the shop server cannot be
// reached, served from the last good copy. Navigations fall back to the copy
// of the page kept under "/" (every application address is that page). API
// calls are never intercepted nor cached: the page's own sync logic must see
// real failures and fresh records.
"use strict";

const PAGE_CACHE = "tavoni-page";
const ASSETS = ["/offline-sync.js", "/tavoni-pos-logo-mark.svg", "/manifest.json"];

self.addEventListener("install", (event) => {
  self.skipWaiting();
  // Best effort: offline at install time, the first visit fills it.
  event.waitUntil(
    caches
      .open(PAGE_CACHE)
      .then((cache) => cache.addAll(["/", ...ASSETS]))
      .catch(() => undefined)
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener("fetch", (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (request.method !== "GET" || url.origin !== self.location.origin || url.pathname.startsWith("/api/")) return;
  if (request.mode === "navigate") event.respondWith(networkFirst(event, "/", "text/html"));
  else if (ASSETS.includes(url.pathname)) event.respondWith(networkFirst(event, url.pathname, ""));
});

// The network's answer, kept under `key` when it is a good one of the
// expected type; the kept copy when the network fails.
async function networkFirst(event, key, type) {
  try {
    const response = await fetch(event.request);
    const typed = (response.headers.get("content-type") || "").startsWith(type);
    if (response.ok && typed) {
      const copy = response.clone();
      event.waitUntil(caches.open(PAGE_CACHE).then((cache) => cache.put(key, copy)));
    }
    return response;
  } catch (failure) {
    const cached = await caches.match(key, { cacheName: PAGE_CACHE });
    if (cached) return cached;
    throw failure;
  }
}
