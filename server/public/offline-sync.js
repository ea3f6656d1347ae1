// offline-sync.js: makes sure the page has its sync badge. The page writes
// the badge's text and sets data-kind to "online", "pending" or "error"; this
// script only supplies the element, its look, and shows it exactly while it
// has text, so it works before and without the application's own start-up.
(function () {
  "use strict";

  var STYLE =
    ".sync-badge{position:fixed;right:12px;bottom:12px;z-index:1000;padding:4px 10px;" +
    "border-radius:999px;font:600 12px/1.4 system-ui,sans-serif;color:#f2c14e;background:#3a2f16;" +
    "box-shadow:0 1px 4px rgba(0,0,0,.25);pointer-events:none}" +
    ".sync-badge[data-kind=online]{background:#173325;color:#7bd99a}" +
    ".sync-badge[data-kind=error]{background:#3a1c17;color:#e8837a}" +
    ".sync-badge[hidden]{display:none}";

  function ensureStyle() {
    if (document.getElementById("syncBadgeStyle")) return;
    var style = document.createElement("style");
    style.id = "syncBadgeStyle";
    style.textContent = STYLE;
    document.head.appendChild(style);
  }

  function ensureBadge() {
    var badge = document.getElementById("syncBadge");
    if (!badge) {
      badge = document.createElement("div");
      badge.id = "syncBadge";
      badge.className = "sync-badge";
      badge.hidden = true;
      document.body.appendChild(badge);
    }
    return badge;
  }

  function start() {
    ensureStyle();
    var badge = ensureBadge();
    var showWhenText = function () {
      badge.hidden = !badge.textContent.trim();
    };
    showWhenText();
    new MutationObserver(showWhenText).observe(badge, { childList: true, characterData: true, subtree: true });
  }

  if (document.body) start();
  else document.addEventListener("DOMContentLoaded", start);
})();
