(function () {
  "use strict";
  var stage = document.getElementById("stage");
  var svg = stage && stage.querySelector("svg");
  if (!stage || !svg) return;
  var root = document.documentElement;

  function load(key) {
    try { return window.localStorage.getItem(key); } catch (e) { return null; }
  }
  function store(key, value) {
    try { window.localStorage.setItem(key, value); } catch (e) { /* storage refused: keep going */ }
  }
  function forget(key) {
    try { window.localStorage.removeItem(key); } catch (e) { /* storage refused */ }
  }
  function all(sel, from) { return Array.prototype.slice.call((from || document).querySelectorAll(sel)); }

  // ---- theme ----
  function systemDark() {
    try { return window.matchMedia && window.matchMedia("(prefers-color-scheme: dark)").matches; } catch (e) { return false; }
  }
  function setTheme(t) {
    root.setAttribute("data-theme", t);
    svg.setAttribute("data-theme", t);
  }
  var saved = load("qivd-theme");
  setTheme(saved === "dark" || saved === "light" ? saved : (systemDark() ? "dark" : "light"));
  var themeBtn = document.getElementById("theme");
  if (themeBtn) themeBtn.addEventListener("click", function () {
    var next = root.getAttribute("data-theme") === "dark" ? "light" : "dark";
    setTheme(next);
    store("qivd-theme", next);
  });

  // ---- notes panel width ----
  var side = document.getElementById("side");
  var gutter = document.getElementById("gutter");
  if (side && gutter) {
    var w0 = load("qivd-side-w");
    if (w0 !== null && /^\d+$/.test(w0) && parseInt(w0, 10) > 0) root.style.setProperty("--side-w", parseInt(w0, 10) + "px");
    var drag = null;
    gutter.addEventListener("pointerdown", function (e) {
      if (e.button !== 0) return;
      drag = { x: e.clientX, w: side.getBoundingClientRect().width };
      gutter.classList.add("dragging");
      document.body.classList.add("col-resizing");
      try { gutter.setPointerCapture(e.pointerId); } catch (err) { /* not capturable */ }
      e.preventDefault();
    });
    gutter.addEventListener("pointermove", function (e) {
      if (!drag) return;
      var max = Math.max(220, Math.floor(0.6 * window.innerWidth));
      var w = Math.round(drag.w - (e.clientX - drag.x));
      w = Math.min(max, Math.max(220, w));
      root.style.setProperty("--side-w", w + "px");
    });
    var endSide = function () {
      if (!drag) return;
      drag = null;
      gutter.classList.remove("dragging");
      document.body.classList.remove("col-resizing");
      store("qivd-side-w", String(Math.round(side.getBoundingClientRect().width)));
    };
    gutter.addEventListener("pointerup", endSide);
    gutter.addEventListener("pointercancel", endSide);
    gutter.addEventListener("dblclick", function () {
      root.style.removeProperty("--side-w");
      forget("qivd-side-w");
    });
  }

  // ---- pan and zoom: a CSS transform on the drawing, never its view box ----
  var tx = 0, ty = 0, scale = 1;
  function applyView() { svg.style.transform = "translate(" + tx + "px, " + ty + "px) scale(" + scale + ")"; }
  function fit() { tx = 0; ty = 0; scale = 1; applyView(); }
  fit();
  var fitBtn = document.getElementById("fit");
  if (fitBtn) fitBtn.addEventListener("click", fit);
  stage.addEventListener("wheel", function (e) {
    e.preventDefault();
    var next = Math.min(6, Math.max(0.3, scale * (e.deltaY < 0 ? 1.12 : 1 / 1.12)));
    var r = svg.getBoundingClientRect();
    var baseX = r.left - tx, baseY = r.top - ty;
    var lx = (e.clientX - baseX - tx) / scale, ly = (e.clientY - baseY - ty) / scale;
    tx = e.clientX - baseX - lx * next;
    ty = e.clientY - baseY - ly * next;
    scale = next;
    applyView();
  }, { passive: false });

  var pan = null, dragMoved = false;
  stage.addEventListener("pointerdown", function (e) {
    if (e.button !== 0) return;
    pan = { x: e.clientX, y: e.clientY, tx: tx, ty: ty, moved: false, target: e.target, id: e.pointerId };
    stage.classList.add("dragging");
  });
  stage.addEventListener("pointermove", function (e) {
    if (!pan) return;
    var dx = e.clientX - pan.x, dy = e.clientY - pan.y;
    if (!pan.moved && Math.abs(dx) + Math.abs(dy) > 3) {
      pan.moved = true;
      // Captured only once it is a drag, so a plain click still reaches its box.
      try { stage.setPointerCapture(pan.id); } catch (err) { /* not capturable */ }
    }
    tx = pan.tx + dx;
    ty = pan.ty + dy;
    applyView();
  });
  function endPan() {
    if (!pan) return;
    var p = pan;
    pan = null;
    stage.classList.remove("dragging");
    if (p.moved) {
      dragMoved = true;
      setTimeout(function () { dragMoved = false; }, 0);
    } else if (p.target === svg || (p.target.classList && p.target.classList.contains("bg"))) {
      clearFragment();
    }
  }
  stage.addEventListener("pointerup", endPan);
  stage.addEventListener("pointercancel", endPan);

  // ---- search ----
  var q = document.getElementById("q");
  function search() {
    var text = q ? q.value.trim().toLowerCase() : "";
    svg.classList.toggle("searching", text !== "");
    all(".box", svg).forEach(function (b) {
      var hay = ((b.getAttribute("data-id") || "") + " " + b.textContent).toLowerCase();
      b.classList.toggle("hit", text !== "" && hay.indexOf(text) >= 0);
    });
  }
  if (q) q.addEventListener("input", search);

  // ---- focus and views, kept in the fragment ----
  var viewNote = document.getElementById("view-note");
  var viewButtons = all(".views button");
  function clearMarks() {
    svg.classList.remove("focused");
    all(".box.on, .path.on", svg).forEach(function (el) { el.classList.remove("on"); });
    viewButtons.forEach(function (b) { b.classList.remove("on"); });
    all(".notes li.on").forEach(function (li) { li.classList.remove("on"); });
    if (viewNote) viewNote.hidden = true;
  }
  function light(ids, onlyPath) {
    svg.classList.add("focused");
    all(".box", svg).forEach(function (b) { if (ids[b.getAttribute("data-id")]) b.classList.add("on"); });
    all(".path", svg).forEach(function (p) {
      if (onlyPath) { if (p === onlyPath) p.classList.add("on"); return; }
      if (ids[p.getAttribute("data-from")] && ids[p.getAttribute("data-to")]) p.classList.add("on");
    });
  }
  function applyFragment() {
    clearMarks();
    var m = /^#(focus|view)=([A-Za-z][A-Za-z0-9_-]*)$/.exec(window.location.hash);
    if (!m) {
      viewButtons.forEach(function (b) { if (b.getAttribute("data-view") === "") b.classList.add("on"); });
      return;
    }
    var id = m[2], ids = {};
    if (m[1] === "focus") {
      ids[id] = true;
      var onlyPath = null;
      all(".path", svg).forEach(function (p) {
        var f = p.getAttribute("data-from"), t = p.getAttribute("data-to");
        if (f === id) ids[t] = true;
        if (t === id) ids[f] = true;
        if (p.getAttribute("data-id") === id) { ids[f] = true; ids[t] = true; onlyPath = p; }
      });
      light(ids, onlyPath);
      all(".notes li").forEach(function (li) {
        if (li.getAttribute("data-id") === id) {
          li.classList.add("on");
          if (li.scrollIntoView) li.scrollIntoView({ block: "nearest" });
        }
      });
      return;
    }
    var btn = null;
    viewButtons.forEach(function (b) { if (b.getAttribute("data-view") === id) btn = b; });
    if (!btn) return;
    (btn.getAttribute("data-nodes") || "").split(" ").forEach(function (n) { if (n) ids[n] = true; });
    light(ids, null);
    btn.classList.add("on");
    if (viewNote) {
      var title = btn.getAttribute("title") || "";
      document.getElementById("view-title").textContent = btn.textContent;
      document.getElementById("view-text").textContent = title;
      viewNote.hidden = title === "";
    }
  }
  function clearFragment() {
    window.history.replaceState(null, "", window.location.pathname + window.location.search);
    applyFragment();
  }
  // Setting the hash is synchronous but its hashchange comes a task later:
  // the page shows the new focus or view at once, and the event that follows
  // (also the one the browser's back button sends) applies the same again.
  function setFragment(f) {
    if (window.location.hash !== "#" + f) window.location.hash = f;
    applyFragment();
  }
  window.addEventListener("hashchange", applyFragment);

  function activate(box) {
    var id = box.getAttribute("data-id");
    if (window.location.hash === "#focus=" + id) clearFragment();
    else setFragment("focus=" + id);
  }
  all(".box", svg).forEach(function (b) {
    b.addEventListener("click", function () { if (!dragMoved) activate(b); });
    b.addEventListener("keydown", function (e) {
      if (e.key === "Enter" || e.key === " ") { e.preventDefault(); activate(b); }
    });
  });
  viewButtons.forEach(function (b) {
    b.addEventListener("click", function () {
      var v = b.getAttribute("data-view");
      if (v) setFragment("view=" + v);
      else clearFragment();
    });
  });
  all(".notes li").forEach(function (li) {
    li.addEventListener("click", function () { setFragment("focus=" + li.getAttribute("data-id")); });
  });
  document.addEventListener("keydown", function (e) {
    if (e.key === "Escape") {
      if (q) q.value = "";
      search();
      clearFragment();
    } else if (e.key === "/" && document.activeElement !== q && q) {
      e.preventDefault();
      q.focus();
    }
  });

  // ---- export ----
  function cleanSVG() {
    var c = svg.cloneNode(true);
    c.removeAttribute("style");
    c.classList.remove("focused", "searching");
    all(".on, .hit", c).forEach(function (el) { el.classList.remove("on", "hit"); });
    all("[tabindex]", c).forEach(function (el) { el.removeAttribute("tabindex"); });
    return new XMLSerializer().serializeToString(c);
  }
  function fileName() {
    var n = (document.title || "").replace(/[^A-Za-z0-9_-]+/g, "-").replace(/^-+|-+$/g, "").toLowerCase();
    return n || "diagram";
  }
  function download(blob, name) {
    var url = URL.createObjectURL(blob);
    var a = document.createElement("a");
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    setTimeout(function () { URL.revokeObjectURL(url); a.remove(); }, 1000);
  }
  var svgBtn = document.getElementById("exp-svg");
  if (svgBtn) svgBtn.addEventListener("click", function () {
    download(new Blob([cleanSVG()], { type: "image/svg+xml;charset=utf-8" }), fileName() + ".svg");
  });
  var pngBtn = document.getElementById("exp-png");
  if (pngBtn) pngBtn.addEventListener("click", function () {
    var vb = svg.viewBox.baseVal;
    var img = new Image();
    img.onload = function () {
      var canvas = document.createElement("canvas");
      canvas.width = Math.round(vb.width * 2);
      canvas.height = Math.round(vb.height * 2);
      var ctx = canvas.getContext("2d");
      ctx.scale(2, 2);
      ctx.drawImage(img, 0, 0, vb.width, vb.height);
      canvas.toBlob(function (b) { if (b) download(b, fileName() + ".png"); }, "image/png");
    };
    img.src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(cleanSVG());
  });

  applyFragment();
})();
