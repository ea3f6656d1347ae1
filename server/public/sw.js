// sw.js: the background offline worker. Navigations go to the network first
// and, when the shop server cannot be reached, fall back to the last good
// copy of the page kept under "/" (every application address is that page).
// API calls are never intercepted nor cached: the page's own sync logic must
// see real failures and fresh records.
"use strict";

const PAGE_CACHE = "tavoni-page";

self.addEventListener("install", (event) => {
  self.skipWaiting();
  // Best effort: offline at install time, the first navigation fills it.
  event.waitUntil(
    caches
      .open(PAGE_CACHE)
      .then((cache) => cache.add("/"))
      .catch(() => undefined)
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(self.clients.claim());
});

self.addEventListener("fetch", (event) => {
  const request = event.request;
  const url = new URL(request.url);
  if (request.mode !== "navigate" || url.origin !== self.location.origin || url.pathname.startsWith("/api/")) return;
  event.respondWith(networkFirst(event));
});

async function networkFirst(event) {
  try {
    const response = await fetch(event.request);
    const isPage = (response.headers.get("content-type") || "").startsWith("text/html");
    if (response.ok && isPage) {
      const copy = response.clone();
      event.waitUntil(caches.open(PAGE_CACHE).then((cache) => cache.put("/", copy)));
    }
    return response;
  } catch (failure) {
    const cached = await caches.match("/", { cacheName: PAGE_CACHE });
    if (cached) return cached;
    throw failure;
  }
}
