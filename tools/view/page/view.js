// The live view's page: pulls frames one at a time (the next only once the last is drawn, so a
// slow browser drops frames instead of holding up the board), maps the image's levels to grey
// with its own dynamic range and gain, draws the axes in mm and the dB bar, the channel data,
// and the board's status; sends the controls' changes. Its state is also written into the
// body's data attributes (frames drawn, display rate, where the image lies on the page, the
// depth in force) for whoever tests it.
"use strict";

const token = new URLSearchParams(location.search).get("token");
const $ = (id) => document.getElementById(id);
const state = { frame: null, levels: null, samples: null, last: -1, drawn: 0, times: [],
                axesKey: null, bmodeData: null, channelsDrawn: -Infinity,
                settingsShown: false, frozen: false };

function api(path, options = {}) {
  const headers = Object.assign({}, options.headers || {});
  if (token) headers["X-Ostrel-Token"] = token;
  return fetch(path, Object.assign({}, options, { headers, cache: "no-store" }));
}

function post(path, body) {
  return api(path, { method: "POST", headers: { "Content-Type": "application/json" },
                     body: JSON.stringify(body) })
    .then(async (r) => { const json = await r.json(); if (!r.ok) throw new Error(json.error); return json; });
}

function showError(message) { $("error").textContent = message || ""; }

// ---- frames ---------------------------------------------------------------------------------

async function pull() {
  for (;;) {
    let response;
    try {
      response = await api(`/frame?after=${state.last}&firing=${firingWanted()}`);
    } catch (e) {
      await sleep(500);
      continue;
    }
    if (response.status === 204) continue;
    if (!response.ok) {
      showError((await response.json()).error);
      $("firing").value = 0;
      await sleep(200);
      continue;
    }
    const frame = JSON.parse(response.headers.get("X-Frame"));
    const body = await response.arrayBuffer();
    const pixels = frame.width * frame.height;
    state.frame = frame;
    state.levels = new Uint8Array(body, 0, pixels);
    state.samples = new Int16Array(body.slice(pixels));
    state.last = frame.index;
    draw();
    countDrawn();
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
}

function firingWanted() {
  const firing = parseInt($("firing").value, 10);
  return Number.isFinite(firing) && firing >= 0 ? firing : 0;
}

function countDrawn() {
  const now = performance.now();
  state.drawn += 1;
  state.times.push(now);
  while (state.times.length && now - state.times[0] > 1000) state.times.shift();
  document.body.dataset.framesDrawn = state.drawn;
  document.body.dataset.frameIndex = state.frame.index;
  document.body.dataset.displayFps = state.times.length;
  $("display-fps").textContent = `${state.times.length} frames/s`;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function draw(all = false) {
  if (!state.frame) return;
  drawBMode();
  const now = performance.now();
  if (all || !(now - state.channelsDrawn < CHANNEL_PERIOD_MS)) {
    drawChannels();
    drawTrace();
    state.channelsDrawn = now;
  }
}

// ---- B-mode figure --------------------------------------------------------------------------

const MARGIN = { left: 56, top: 14, right: 90, bottom: 44 };
const CHANNEL_PERIOD_MS = 100;  // the channel data is redrawn at most this often

// The image goes into its own canvas at its own size, which the browser scales onto the axes;
// the axes and the dB bar are drawn again only when the geometry, range or gain change.
function drawBMode() {
  const f = state.frame;
  const range = Number($("range").value), gain = Number($("gain").value);
  // Pixel centres x0 + i * pixel: the image spans half a pixel further on every side.
  const left = f.x0 - f.pixel / 2, top = f.z0 - f.pixel / 2;
  const widthMm = f.width * f.pixel, heightMm = f.height * f.pixel;
  const axes = $("axes");
  const scale = Math.min((axes.width - MARGIN.left - MARGIN.right) / widthMm,
                         (axes.height - MARGIN.top - MARGIN.bottom) / heightMm);
  const area = { x: MARGIN.left, y: MARGIN.top, w: widthMm * scale, h: heightMm * scale };
  const key = [left, top, widthMm, heightMm, range, gain].join();
  if (state.axesKey !== key) {
    const g = axes.getContext("2d");
    g.clearRect(0, 0, axes.width, axes.height);
    drawAxes(g, area, left, top, widthMm, heightMm);
    drawBar(g, area, range, gain);
    Object.assign($("bmode").style, { left: `${area.x}px`, top: `${area.y}px`,
                                      width: `${area.w}px`, height: `${area.h}px` });
    state.axesKey = key;
  }

  const grey = new Uint8ClampedArray(256);
  for (let level = 0; level < 256; ++level) {
    const db = -level * f.levelStep + gain;
    grey[level] = Math.round(255 * (db + range) / range);
  }
  const canvas = $("bmode");
  if (canvas.width !== f.width || canvas.height !== f.height) {
    canvas.width = f.width;
    canvas.height = f.height;
    state.bmodeData = null;
  }
  const g = canvas.getContext("2d");
  const image = state.bmodeData || (state.bmodeData = g.createImageData(f.width, f.height));
  const data = image.data;
  for (let i = 0; i < state.levels.length; ++i) {
    const v = grey[state.levels[i]];
    data[4 * i] = data[4 * i + 1] = data[4 * i + 2] = v;
    data[4 * i + 3] = 255;
  }
  g.putImageData(image, 0, 0);

  const rect = canvas.getBoundingClientRect();
  Object.assign(document.body.dataset, {
    imageLeft: (rect.left + window.scrollX).toFixed(1),
    imageTop: (rect.top + window.scrollY).toFixed(1),
    imageWidth: rect.width.toFixed(1), imageHeight: rect.height.toFixed(1),
    mmLeft: left.toFixed(3), mmTop: top.toFixed(3), pxPerMm: scale.toFixed(4),
    imageDepth: (top + heightMm).toFixed(1),
  });
}

function niceStep(span, count) {
  const raw = span / count, power = Math.pow(10, Math.floor(Math.log10(raw)));
  for (const m of [1, 2, 5, 10]) if (m * power >= raw) return m * power;
  return 10 * power;
}

function drawAxes(g, area, left, top, widthMm, heightMm) {
  g.strokeStyle = "#ccc";
  g.fillStyle = "#ddd";
  g.lineWidth = 1;
  g.font = "12px sans-serif";
  g.strokeRect(area.x - 0.5, area.y - 0.5, area.w + 1, area.h + 1);
  const scale = area.w / widthMm;
  const xs = niceStep(widthMm, 6), zs = niceStep(heightMm, 8);
  g.textAlign = "center";
  g.textBaseline = "top";
  for (let x = Math.ceil(left / xs) * xs; x <= left + widthMm + 1e-6; x += xs) {
    const px = area.x + (x - left) * scale;
    g.beginPath(); g.moveTo(px, area.y + area.h); g.lineTo(px, area.y + area.h + 5); g.stroke();
    g.fillText(Math.round(x * 10) / 10, px, area.y + area.h + 7);
  }
  g.fillText("lateral position (mm)", area.x + area.w / 2, area.y + area.h + 24);
  g.textAlign = "right";
  g.textBaseline = "middle";
  for (let z = Math.ceil(top / zs) * zs; z <= top + heightMm + 1e-6; z += zs) {
    const py = area.y + (z - top) * scale;
    g.beginPath(); g.moveTo(area.x - 5, py); g.lineTo(area.x, py); g.stroke();
    g.fillText(Math.round(z * 10) / 10, area.x - 7, py);
  }
  g.save();
  g.translate(14, area.y + area.h / 2);
  g.rotate(-Math.PI / 2);
  g.textAlign = "center";
  g.fillText("depth (mm)", 0, 0);
  g.restore();
}

// The grey-scale bar: 0 dB at the top, -dynamic range at the bottom, as the image maps them.
function drawBar(g, area, range, gain) {
  const x = area.x + area.w + 16, w = 14, h = Math.min(area.h, 320);
  const ramp = g.createLinearGradient(0, area.y, 0, area.y + h);
  const top = Math.max(0, Math.min(1, (gain + range) / range));
  ramp.addColorStop(0, `rgb(${255 * top},${255 * top},${255 * top})`);
  const bottom = Math.max(0, Math.min(1, gain / range));
  ramp.addColorStop(1, `rgb(${255 * bottom},${255 * bottom},${255 * bottom})`);
  g.fillStyle = ramp;
  g.fillRect(x, area.y, w, h);
  g.strokeStyle = "#ccc";
  g.strokeRect(x - 0.5, area.y - 0.5, w + 1, h + 1);
  g.fillStyle = "#ddd";
  g.textAlign = "left";
  g.textBaseline = "middle";
  const step = niceStep(range, 5);
  for (let db = 0; db <= range + 1e-6; db += step) {
    const y = area.y + (db / range) * h;
    g.fillText(`${-db} dB`, x + w + 5, y);
  }
}

// ---- channel data ---------------------------------------------------------------------------

function peakOf(samples) {
  let peak = 1;
  for (let i = 0; i < samples.length; ++i) peak = Math.max(peak, Math.abs(samples[i]));
  return peak;
}

function drawChannels() {
  const f = state.frame, canvas = $("channels");
  if (canvas.width !== f.channels || canvas.height !== f.samples) {
    canvas.width = f.channels;
    canvas.height = f.samples;
  }
  const g = canvas.getContext("2d");
  const peak = peakOf(state.samples);
  const image = g.createImageData(f.channels, f.samples);
  for (let i = 0; i < state.samples.length; ++i) {
    const v = 128 + 127 * state.samples[i] / peak;
    image.data[4 * i] = image.data[4 * i + 1] = image.data[4 * i + 2] = v;
    image.data[4 * i + 3] = 255;
  }
  g.putImageData(image, 0, 0);
  $("firing").max = f.firings - 1;
}

function drawTrace() {
  const f = state.frame, canvas = $("trace"), g = canvas.getContext("2d");
  const channel = Math.max(0, Math.min(f.channels - 1, parseInt($("channel").value, 10) || 0));
  const peak = peakOf(state.samples);
  g.fillStyle = "#000";
  g.fillRect(0, 0, canvas.width, canvas.height);
  g.strokeStyle = "#333";
  g.beginPath(); g.moveTo(0, canvas.height / 2); g.lineTo(canvas.width, canvas.height / 2); g.stroke();
  g.strokeStyle = "#6cf";
  g.beginPath();
  for (let s = 0; s < f.samples; ++s) {
    const x = (s / (f.samples - 1)) * canvas.width;
    const y = canvas.height / 2 - (state.samples[s * f.channels + channel] / peak) * (canvas.height / 2 - 4);
    if (s === 0) g.moveTo(x, y); else g.lineTo(x, y);
  }
  g.stroke();
  g.fillStyle = "#ddd";
  g.textBaseline = "top";
  g.fillText(`${(f.samples / f.sampleRate * 1e6).toFixed(1)} us, peak ${peak}`, 4, 4);
}

// ---- status and health ----------------------------------------------------------------------

async function poll() {
  for (;;) {
    try {
      const response = await api("/status");
      if (response.ok) {
        if (state.offline) showError("");
        state.offline = false;
        showStatus(await response.json());
      }
    } catch (e) {
      state.offline = true;
      showError("the view does not answer");
    }
    await sleep(500);
  }
}

function showStatus(s) {
  const applied = s.settings;
  state.frozen = !s.running;
  $("freeze").textContent = s.running ? "Freeze" : "Run";
  $("acquisition-fps").textContent = `${s.acquisitionFps.toFixed(0)} frames/s (paced at ${s.frameRate})`;
  $("imaging-fps").textContent = `${s.imagingFps.toFixed(0)} frames/s, ${s.imageMs.toFixed(0)} ms each`;
  $("frame").textContent = `${s.frames} acquired, ${s.restarts} restarts`;
  $("overflows").textContent = `${s.receiveOverflows} receive, ${s.transferOverflows} transfer`;
  $("save-frames").max = s.historyLimit;
  if (state.frame) $("title").textContent = state.frame.title;
  if (s.error) showError(s.error);
  showHealth(s.health);
  if (!state.settingsShown) {
    $("depth").value = applied.depth;
    $("angles").value = applied.angles;
    $("max-angle").value = applied.maxAngle;
    document.querySelectorAll(".tgc").forEach((input, i) => { input.value = applied.tgc[i]; });
    if (s.sequence === "focused") { $("angles").disabled = true; $("max-angle").disabled = true; }
    state.settingsShown = true;
  }
  Object.assign(document.body.dataset, {
    depth: applied.depth, angles: applied.angles, running: s.running,
    acquisitionFps: s.acquisitionFps.toFixed(1),
  });
}

function showHealth(h) {
  const body = $("rails").tBodies[0];
  while (body.rows.length < h.rails.length) body.insertRow().className = "rail";
  h.rails.forEach((rail, i) => {
    const row = body.rows[i];
    row.className = `rail ${rail.state === "FAULT" ? "fault" : rail.state}`;
    row.innerHTML = "";
    for (const text of [rail.rail, rail.voltage.toFixed(3), rail.current.toFixed(3), rail.state])
      row.insertCell().textContent = text;
  });
  $("temperatures").textContent = h.complete || h.temperature1
    ? `${h.temperature1.toFixed(1)} C, ${h.temperature2.toFixed(1)} C` : "-";
  document.body.dataset.rails = h.rails.length;
}

// ---- controls -------------------------------------------------------------------------------

function change(settings) {
  showError("");
  return post("/settings", settings).catch((e) => showError(e.message));
}

function wire() {
  for (const id of ["range", "gain"]) {
    $(id).addEventListener("input", () => {
      $(`${id}-value`).textContent = `${$(id).value} dB`;
      draw(true);
    });
  }
  $("channel").addEventListener("input", () => draw(true));
  $("sequence").addEventListener("submit", (event) => {
    event.preventDefault();
    const settings = { depth: Number($("depth").value) };
    if (!$("angles").disabled) {
      settings.angles = Number($("angles").value);
      settings.maxAngle = Number($("max-angle").value);
    }
    change(settings);
  });
  document.querySelectorAll(".tgc").forEach((input) => input.addEventListener("change", () => {
    change({ tgc: Array.from(document.querySelectorAll(".tgc"), (i) => Number(i.value)) });
  }));
  $("freeze").addEventListener("click", () => change({ frozen: !state.frozen }));
  $("save").addEventListener("submit", (event) => {
    event.preventDefault();
    $("saved").textContent = "saving...";
    post("/save", { frames: Number($("save-frames").value) })
      .then((r) => { $("saved").textContent = `${r.frames} frames: ${r.file}`; document.body.dataset.saved = r.file; })
      .catch((e) => { $("saved").textContent = ""; showError(e.message); });
  });
}

wire();
pull();
poll();
