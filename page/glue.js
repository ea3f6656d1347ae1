// page/glue.js: the host side of the page. The application (C++ compiled to
// WebAssembly, `createTavoniApp`) calls TavoniHost for everything it needs
// from the browser; asynchronous answers go back through Module.complete(id,
// status, text). The device-local store lives in IndexedDB (a shop's data
// outgrows localStorage's few megabytes) and is read into memory before the
// application starts, so reads stay synchronous. One delegated listener per
// event kind turns data-action elements into Module.dispatchAction calls:
// values never travel through script text.
"use strict";
var TavoniHost = (function () {
  var module = null;
  var timers = new Map();
  var localCopy = new Map();
  var database = null;
  var STORE = "kv";

  // Scripts of the optional facilities, bundled with the page and served
  // from its own origin (the shell or the shop server), never from a CDN.
  var LIBRARIES = {
    qrScanner: { file: "vendor/html5-qrcode.min.js", global: "Html5Qrcode" },
    xlsx: { file: "vendor/xlsx.full.min.js", global: "XLSX" },
    barcode: { file: "vendor/JsBarcode.all.min.js", global: "JsBarcode" },
    qrcode: { file: "vendor/qrcode.js", global: "qrcode" }
  };

  function complete(id, status, text) {
    if (module) module.complete(id, status, text === undefined ? "" : String(text));
  }

  // Lets the user choose one file of `accept` and hands it to `read`; no file
  // chosen (or the picker cancelled) completes `id` with nothing.
  function pickFile(id, accept, read) {
    var picker = document.createElement("input");
    picker.type = "file";
    picker.accept = accept;
    picker.addEventListener("change", function () {
      var file = picker.files && picker.files[0];
      if (!file) return complete(id, 0, "");
      read(file);
    });
    picker.addEventListener("cancel", function () { complete(id, 0, ""); });
    picker.click();
  }

  // Completes `id` with the file's name, a line feed and its text.
  function completeWithText(id, file) {
    file.text().then(function (text) { complete(id, 1, file.name + "\n" + text); },
                     function () { complete(id, 0, ""); });
  }

  function openDatabase() {
    return new Promise(function (resolve) {
      if (!window.indexedDB) return resolve(null);
      var request;
      try { request = indexedDB.open("tavoni-device-store", 1); } catch (e) { return resolve(null); }
      request.onupgradeneeded = function () { request.result.createObjectStore(STORE); };
      request.onerror = function () { resolve(null); };
      request.onsuccess = function () { resolve(request.result); };
    });
  }

  function loadDeviceStore() {
    return openDatabase().then(function (db) {
      database = db;
      if (!db) {
        console.warn("IndexedDB unavailable; the device store falls back to localStorage");
        for (var i = 0; i < localStorage.length; i++) {
          var key = localStorage.key(i);
          localCopy.set(key, localStorage.getItem(key));
        }
        return;
      }
      return new Promise(function (resolve) {
        var request = db.transaction(STORE, "readonly").objectStore(STORE).openCursor();
        request.onsuccess = function () {
          var cursor = request.result;
          if (!cursor) return resolve();
          localCopy.set(String(cursor.key), cursor.value);
          cursor.continue();
        };
        request.onerror = function () {
          console.error("Device store could not be read", request.error);
          resolve();
        };
      });
    });
  }

  function persist(key, value, done) {
    if (!database) {
      try {
        if (value === null) localStorage.removeItem(key); else localStorage.setItem(key, value);
        done(true);
      } catch (e) {
        console.error("Device store write failed", key, e);
        done(false);
      }
      return;
    }
    try {
      var tx = database.transaction(STORE, "readwrite");
      var objects = tx.objectStore(STORE);
      if (value === null) objects.delete(key); else objects.put(value, key);
      tx.oncomplete = function () { done(true); };
      tx.onabort = tx.onerror = function () {
        console.error("Device store write failed", key, tx.error);
        done(false);
      };
    } catch (e) {
      console.error("Device store write failed", key, e);
      done(false);
    }
  }

  // The local snapshot database: one record "latest" in the store "snapshots".
  var snapshots = null;
  function openSnapshots() {
    if (snapshots) return snapshots;
    snapshots = new Promise(function (resolve, reject) {
      if (!window.indexedDB) return reject(new Error("no IndexedDB"));
      var request = indexedDB.open("tavoni-pos-backups", 1);
      request.onupgradeneeded = function () {
        if (!request.result.objectStoreNames.contains("snapshots")) request.result.createObjectStore("snapshots");
      };
      request.onsuccess = function () { resolve(request.result); };
      request.onerror = function () { reject(request.error); };
    });
    snapshots.catch(function () { snapshots = null; });
    return snapshots;
  }

  function byId(id) { return document.getElementById(id); }
  // The focused text field held across a redraw (holdTypedField).
  var heldField = null;

  // The camera reading under way: its reader and the promise of its start,
  // which a stop waits for (a reader cannot be stopped while starting).
  var camera = null;
  function stopCamera() {
    var reading = camera;
    camera = null;
    if (!reading || !reading.reader) return;
    reading.started.then(function () {
      return reading.reader.stop().then(function () { reading.reader.clear(); });
    }, function () { /* it never started */ }).catch(function (error) {
      console.warn("Camera scanner did not stop cleanly", error);
    });
  }
  function reasonText(error) {
    if (error && error.message) return String(error.message);
    return error === undefined || error === null ? "unknown error" : String(error);
  }

  // A picture as a JPEG data URL of at most maxBytes, its long side at most
  // maxSide: the quality steps down first, then the size, until it fits.
  // A white ground first, as JPEG has no transparency.
  function scalePicture(dataUrl, maxSide, maxBytes) {
    return new Promise(function (resolve, reject) {
      var picture = new Image();
      picture.onerror = reject;
      picture.onload = function () {
        var width = picture.naturalWidth, height = picture.naturalHeight;
        if (!width || !height) return reject(new Error("empty picture"));
        var scale = Math.min(1, maxSide / Math.max(width, height));
        var canvas = document.createElement("canvas");
        for (var attempt = 0; attempt < 8; attempt++) {
          canvas.width = Math.max(1, Math.round(width * scale));
          canvas.height = Math.max(1, Math.round(height * scale));
          var context = canvas.getContext("2d");
          context.fillStyle = "#ffffff";
          context.fillRect(0, 0, canvas.width, canvas.height);
          context.drawImage(picture, 0, 0, canvas.width, canvas.height);
          for (var quality = 0.85; quality >= 0.45; quality -= 0.1) {
            var encoded = canvas.toDataURL("image/jpeg", quality);
            var bytes = Math.floor((encoded.length - encoded.indexOf(",") - 1) * 3 / 4);
            if (bytes <= maxBytes) return resolve(encoded);
          }
          scale *= 0.75;
        }
        reject(new Error("picture does not fit"));
      };
      picture.src = dataUrl;
    });
  }

  function formValues(form) {
    var values = {};
    if (!form) return values;
    new FormData(form).forEach(function (value, name) {
      if (typeof value === "string") values[name] = value;
    });
    return values;
  }

  function dispatch(kind, element, event) {
    if (!module) return;
    var data = Object.assign({}, element.dataset);
    var name = kind === "click" || kind === "submit" ? data.action : data["on" + kind[0].toUpperCase() + kind.slice(1)];
    if (!name) return;
    if (kind === "submit" || element.tagName === "A") event.preventDefault();
    if (element.value !== undefined && element.tagName !== "FORM") data.value = String(element.value);
    var form = element.tagName === "FORM" ? element : element.closest("form");
    module.dispatchAction(kind, name, JSON.stringify(data), JSON.stringify(formValues(form)));
  }

  function installListeners() {
    document.addEventListener("click", function (event) {
      var element = event.target.closest("[data-action]");
      if (!element || element.tagName === "FORM") return;
      if (element.type === "submit") return; // the form's submit event carries it
      dispatch("click", element, event);
    });
    document.addEventListener("submit", function (event) {
      var form = event.target.closest("form[data-action]");
      if (form) dispatch("submit", form, event);
    });
    ["change", "input", "keydown"].forEach(function (kind) {
      var attribute = "data-on-" + kind;
      document.addEventListener(kind, function (event) {
        var element = event.target.closest("[" + attribute + "]");
        if (element) dispatch(kind, element, event);
      });
    });
    window.addEventListener("online", function () { if (module) module.onlineChanged(true); });
    window.addEventListener("offline", function () { if (module) module.onlineChanged(false); });
    window.addEventListener("focus", function () { if (module) module.windowFocused(); });
  }

  return {
    start: function () {
      installListeners();
      return loadDeviceStore().then(function () {
        return createTavoniApp();
      }).then(function (instance) {
        module = instance;
        module.start();
      }).catch(function (error) {
        console.error("TAVONI POS could not start", error);
      });
    },
    pageLoaded: function () {
      if ("serviceWorker" in navigator) {
        navigator.serviceWorker.register("./sw.js?v=20260906-spec1").then(function (registration) {
          return registration.update();
        }).catch(function () {});
      }
    },

    sendHttp: function (id, method, url, headers, body, noCache, withCookies) {
      var init = { method: method, headers: headers, credentials: withCookies ? "include" : "same-origin" };
      if (noCache) init.cache = "no-store";
      if (method !== "GET" && method !== "HEAD") init.body = body;
      fetch(url, init).then(function (response) {
        return response.text().then(function (text) { complete(id, response.status, text); },
                                     function () { complete(id, response.status, ""); });
      }, function () { complete(id, 0, ""); });
    },

    setTimer: function (id, ms, repeating) {
      var fire = function () { if (!repeating) timers.delete(id); complete(id, 0, ""); };
      timers.set(id, repeating ? setInterval(fire, ms) : setTimeout(fire, ms));
    },
    clearTimer: function (id) {
      var handle = timers.get(id);
      if (handle !== undefined) { clearTimeout(handle); clearInterval(handle); timers.delete(id); }
    },
    idleSupported: function () { return typeof window.requestIdleCallback === "function"; },
    whenIdle: function (id, timeout) {
      window.requestIdleCallback(function () { complete(id, 0, ""); }, { timeout: timeout });
    },

    nextFrame: function (id) {
      window.requestAnimationFrame(function () { complete(id, 0, ""); });
    },
    whenNearView: function (id, elementId) {
      var element = document.getElementById(elementId);
      if (!element) return;
      var watcher = new IntersectionObserver(function (entries) {
        if (!entries.some(function (entry) { return entry.isIntersecting; })) return;
        watcher.disconnect();
        complete(id, 0, "");
      }, { rootMargin: "600px 0px" });
      watcher.observe(element);
    },
    scrollToTop: function () { window.scrollTo(0, 0); },
    scrollToElement: function (id) { var e = byId(id); if (e) e.scrollIntoView({ block: "start" }); },

    randomUuid: function () {
      return window.crypto && crypto.randomUUID ? crypto.randomUUID() : "";
    },
    randomHex: function (bytes) {
      if (!window.crypto || !crypto.getRandomValues) return "";
      var values = crypto.getRandomValues(new Uint8Array(bytes));
      var hex = "";
      for (var i = 0; i < values.length; i++) hex += (values[i] < 16 ? "0" : "") + values[i].toString(16);
      return hex;
    },
    isOnline: function () { return navigator.onLine !== false; },

    localGet: function (key) { return localCopy.has(key) ? localCopy.get(key) : null; },
    localSet: function (id, key, value) {
      localCopy.set(key, value);
      persist(key, value, function (ok) { complete(id, ok ? 1 : 0, ""); });
    },
    localRemove: function (key) {
      localCopy.delete(key);
      persist(key, null, function () {});
    },
    sessionGet: function (key) {
      try { return sessionStorage.getItem(key); } catch (e) { return null; }
    },
    sessionSet: function (key, value) {
      try { sessionStorage.setItem(key, value); return true; } catch (e) { return false; }
    },
    sessionRemove: function (key) {
      try { sessionStorage.removeItem(key); } catch (e) { /* nothing to remove */ }
    },

    snapshotWrite: function (id, key, recordJson) {
      openSnapshots().then(function (db) {
        var tx = db.transaction("snapshots", "readwrite");
        tx.objectStore("snapshots").put(JSON.parse(recordJson), key);
        tx.oncomplete = function () { complete(id, 1, ""); };
        tx.onabort = tx.onerror = function () {
          console.warn("Local snapshot not written", tx.error);
          complete(id, 0, "");
        };
      }).catch(function (error) {
        console.warn("Local snapshot database unavailable", error);
        complete(id, 0, "");
      });
    },
    snapshotRead: function (id, key) {
      openSnapshots().then(function (db) {
        var request = db.transaction("snapshots", "readonly").objectStore("snapshots").get(key);
        request.onsuccess = function () {
          if (request.result === undefined) complete(id, 2, "");
          else complete(id, 1, JSON.stringify(request.result));
        };
        request.onerror = function () { complete(id, 0, ""); };
      }).catch(function () { complete(id, 0, ""); });
    },

    setHtml: function (id, html) { var e = byId(id); if (e) e.innerHTML = html; },
    setHidden: function (id, hidden) { var e = byId(id); if (e) e.hidden = hidden; },
    setAttribute: function (id, name, value) { var e = byId(id); if (e) e.setAttribute(name, value); },
    focusElement: function (id) { var e = byId(id); if (e) e.focus(); },
    holdTypedField: function () {
      var e = document.activeElement;
      var typed = e && e.id && (e.tagName === "TEXTAREA" ||
        (e.tagName === "INPUT" && /^(text|search|tel|email|number|)$/.test(e.type)));
      heldField = typed ? { id: e.id, value: e.value, start: e.selectionStart, end: e.selectionEnd } : null;
    },
    restoreTypedField: function () {
      var held = heldField, e = held && byId(held.id);
      heldField = null;
      if (!e) return;
      e.value = held.value;
      e.focus({ preventScroll: true });
      // Number fields have no caret to place.
      if (held.start !== null) try { e.setSelectionRange(held.start, held.end); } catch (ignored) {}
    },
    focusField: function (id, selectText) {
      var e = byId(id);
      if (!e || e.disabled || e.getClientRects().length === 0) return;
      e.focus({ preventScroll: true });
      if (selectText && typeof e.select === "function") e.select();
    },
    setInputValue: function (id, value) { var e = byId(id); if (e) e.value = value; },
    inputValue: function (id) { var e = byId(id); return e && e.value !== undefined ? String(e.value) : ""; },
    replacePageAddress: function (url) {
      try { history.replaceState(null, "", url); } catch (e) { console.warn("Address not rewritten", e); }
    },

    downloadFile: function (name, mime, content) {
      var url = URL.createObjectURL(new Blob([content], { type: mime }));
      var link = document.createElement("a");
      link.href = url;
      link.download = name;
      document.body.appendChild(link);
      link.click();
      link.remove();
      setTimeout(function () { URL.revokeObjectURL(url); }, 1000);
    },
    downloadWorkbook: function (name, sheetsJson) {
      try {
        var book = XLSX.utils.book_new();
        JSON.parse(sheetsJson).forEach(function (sheet) {
          XLSX.utils.book_append_sheet(book, XLSX.utils.aoa_to_sheet(sheet.rows), sheet.name);
        });
        XLSX.writeFile(book, name);
        return true;
      } catch (e) {
        console.error("Workbook not written", e);
        return false;
      }
    },
    chooseFile: function (id, accept) {
      pickFile(id, accept, function (file) { completeWithText(id, file); });
    },
    chooseSpreadsheetFile: function (id, accept) {
      pickFile(id, accept, function (file) {
        if (/\.csv$/i.test(file.name)) return completeWithText(id, file);
        file.arrayBuffer().then(function (bytes) {
          var rows = "";
          try {
            if (typeof XLSX !== "undefined") {
              var book = XLSX.read(new Uint8Array(bytes), { type: "array" });
              var sheet = book.Sheets[book.SheetNames[0]];
              rows = JSON.stringify(sheet ? XLSX.utils.sheet_to_json(sheet, { defval: "", raw: false }) : []);
            }
          } catch (e) {
            console.warn("Workbook not read", e);
          }
          complete(id, 1, file.name + "\n" + rows);
        }, function () { complete(id, 0, ""); });
      });
    },
    chooseImage: function (id, maxSide, maxBytes) {
      pickFile(id, "image/*", function (file) {
        var reader = new FileReader();
        reader.onload = function () {
          scalePicture(reader.result, maxSide, maxBytes).then(function (url) { complete(id, 1, url); },
                                                              function () { complete(id, 2, ""); });
        };
        reader.onerror = function () { complete(id, 2, ""); };
        reader.readAsDataURL(file);
      });
    },
    openPrintWindow: function (html, width, height, printAfterMs) {
      var features = width && height ? "width=" + width + ",height=" + height : "";
      var popup = window.open("", "_blank", features);
      if (!popup) return false;
      popup.document.open();
      popup.document.write(html);
      popup.document.close();
      popup.focus();
      var print = function () { popup.print(); };
      if (printAfterMs > 0) setTimeout(print, printAfterMs); else print();
      return true;
    },
    copyText: function (id, text) {
      if (!navigator.clipboard) return complete(id, 0, "");
      navigator.clipboard.writeText(text).then(function () { complete(id, 1, ""); },
                                               function () { complete(id, 0, ""); });
    },

    startCamera: function (codeId, errorId, elementId, fps, boxSide) {
      stopCamera();
      var reading = { reader: null, started: null };
      try {
        reading.reader = new window.Html5Qrcode(elementId);
        reading.started = reading.reader.start(
          { facingMode: "environment" },
          { fps: fps, qrbox: { width: boxSide, height: boxSide } },
          function (text) { if (camera === reading) complete(codeId, 1, text); },
          function () { /* a frame without a code */ });
      } catch (error) {
        reading.started = Promise.reject(error);
      }
      camera = reading;
      reading.started.catch(function (error) {
        if (camera !== reading) return;
        camera = null;
        complete(errorId, 0, reasonText(error));
      });
    },
    stopCamera: stopCamera,

    qrCodeImage: function (text, side, dark, light, level) {
      if (!window.qrcode) return "";
      try {
        var code = window.qrcode(0, level);
        code.addData(text);
        code.make();
        var quiet = 4, count = code.getModuleCount(), cell = side / (count + 2 * quiet);
        var canvas = document.createElement("canvas");
        canvas.width = side;
        canvas.height = side;
        var context = canvas.getContext("2d");
        context.fillStyle = light;
        context.fillRect(0, 0, side, side);
        context.fillStyle = dark;
        // Whole pixels, each module overlapping the next: no hairline gaps for a camera to misread.
        for (var row = 0; row < count; row++)
          for (var column = 0; column < count; column++)
            if (code.isDark(row, column))
              context.fillRect(Math.floor((column + quiet) * cell), Math.floor((row + quiet) * cell),
                               Math.ceil(cell), Math.ceil(cell));
        return canvas.toDataURL("image/png");
      } catch (error) {
        console.warn("QR code not drawn", error);
        return "";
      }
    },
    libraryPresent: function (name) {
      var library = LIBRARIES[name];
      return !!(library && window[library.global]);
    },
    loadScript: function (id, name) {
      var library = LIBRARIES[name];
      if (!library) return complete(id, 0, "");
      var script = document.createElement("script");
      // The page's own origin: the base address points at the shop server,
      // which may be unreachable while the shell still has the scripts.
      script.src = location.origin + "/" + library.file;
      script.async = true;
      script.onload = function () { complete(id, window[library.global] ? 1 : 0, ""); };
      script.onerror = function () { script.remove(); complete(id, 0, ""); };
      document.head.appendChild(script);
    }
  };
})();
