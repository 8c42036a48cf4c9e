// The live viewer's page: shows the pictures and events of the server's control and drives it
// through the server's JSON interface.
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);

  const NOTICE = {
    open: 10, controlOk: 11, controlWait: 12, controlLost: 13,
    close: 14, abort: 15, fail: 16, controlReject: 101,
    camSelect: 20, camChange: 21, ptzChange: 22,
    input: 30, motion: 31, output: 32,
  };
  const SESSION_WORDS = {
    open: "Session open",
    opening: "Opening the session…",
    reconnecting: "Connection lost",
    closed: "Session closed",
    stopping: "Server stopping",
  };

  const view = {
    session: "opening",
    control: "none",
    retryUntil: 0,
    pictures: 0,
    recording: null, // {file, seconds, startedAt}
    loading: null,
    lastDir: 0,
    currentCamera: 0,
    releasing: false,
  };

  // --- The server's interface -------------------------------------------------------------

  async function api(method, path, body) {
    const init = { method, headers: {}, credentials: "same-origin", cache: "no-store" };
    if (body !== undefined) {
      init.headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(body);
    }
    const res = await fetch(path, init);
    let data = null;
    try {
      data = await res.json();
    } catch (e) {
      data = null;
    }
    if (!res.ok) {
      const why = (data && (data.errorText || data.error)) || `${res.status} ${res.statusText}`;
      throw new Error(why);
    }
    return data;
  }

  // Calls a method of the control; its answer, or null when the request failed. A failure is
  // shown unless quiet.
  async function call(name, args = [], quiet = false) {
    try {
      const r = await api("POST", "/api/methods/" + name, args);
      if (r.errorCode !== 0 && !quiet) showError(`${name}: ${r.errorText}`);
      return r;
    } catch (e) {
      if (!quiet) showError(`${name}: ${e.message}`);
      return null;
    }
  }

  function showError(text) {
    const e = $("last-error");
    e.hidden = !text;
    e.textContent = text || "";
  }

  // --- Session and control right ------------------------------------------------------------

  function renderSession() {
    const badge = $("session-state");
    badge.dataset.state = view.session;
    let text = SESSION_WORDS[view.session] || view.session;
    if (view.session === "reconnecting" && view.retryUntil) {
      const s = Math.max(0, Math.ceil((view.retryUntil - Date.now()) / 1000));
      text += s > 0 ? `; reopening in ${s} s` : "; reopening…";
    }
    badge.textContent = text;
  }

  function renderState(s) {
    const wasOpen = view.session === "open";
    view.session = s.session;
    view.retryUntil = s.retryInMs != null ? Date.now() + s.retryInMs : 0;
    renderSession();
    if (s.lastError && s.session !== "open") showError(s.lastError.text);
    setControl(s.control, s.waitSeconds);
    renderRecording(s.recording);
    if (s.session === "open" && !wasOpen) {
      if (!s.lastError) showError("");
      loadAll();
    }
  }

  function setControl(control, waitSeconds) {
    view.control = control;
    const p = $("control-state");
    p.dataset.state = control;
    if (control === "held") {
      p.textContent = "You hold the control right.";
    } else if (control === "waiting") {
      p.textContent = "Waiting for the control right" +
        (waitSeconds ? ` (about ${waitSeconds} s).` : ".");
    } else {
      p.textContent = "You do not have the control right.";
    }
    $("take").disabled = control !== "none";
    $("release").disabled = control === "none";
    for (const b of document.querySelectorAll(".needs-right button")) b.disabled = control !== "held";
    if (control !== "held") releaseAll();
  }

  // --- Steering ---------------------------------------------------------------------------

  // Steering requests go one after the other, so that a stop never overtakes its start.
  let steering = Promise.resolve();
  function steer(method, value, quiet = false) {
    steering = steering.then(() => call(method, [value], quiet));
    return steering;
  }

  function sendDirection(dir) {
    if (dir === view.lastDir) return;
    view.lastDir = dir;
    steer("OperatePanTilt", dir);
  }

  // A button that acts while pressed: start on press, stop on release or when the pointer goes.
  function holdButton(button, start, stop) {
    button.addEventListener("pointerdown", (e) => {
      if (button.disabled || e.button !== 0) return;
      e.preventDefault();
      if (button.setPointerCapture) button.setPointerCapture(e.pointerId);
      button.classList.add("pressed");
      start();
    });
    const end = () => {
      if (!button.classList.contains("pressed")) return;
      button.classList.remove("pressed");
      stop();
    };
    button.addEventListener("pointerup", end);
    button.addEventListener("pointercancel", end);
    button.addEventListener("lostpointercapture", end);
    button.addEventListener("contextmenu", (e) => e.preventDefault());
  }

  function releaseAll() {
    for (const b of document.querySelectorAll(".pressed")) {
      b.classList.remove("pressed");
      if (b.dataset.hold) steer(b.dataset.hold, 0, true);
    }
    if (keys.size) keys.clear();
    if (view.lastDir !== 0) {
      view.lastDir = 0;
      if (view.control === "held") steer("OperatePanTilt", 0, true);
    }
  }

  for (const b of document.querySelectorAll("#pad button")) {
    const dir = Number(b.dataset.dir);
    if (dir === 0) {
      b.addEventListener("click", () => {
        view.lastDir = -1;
        sendDirection(0);
      });
    } else {
      holdButton(b, () => sendDirection(dir), () => sendDirection(0));
    }
  }
  for (const b of document.querySelectorAll("[data-hold]")) {
    const value = Number(b.dataset.value);
    holdButton(b, () => steer(b.dataset.hold, value), () => steer(b.dataset.hold, 0));
  }

  // Arrow keys, alone or two together for the diagonals, while the control right is held.
  const keys = new Set();
  function keyDirection() {
    const l = keys.has("ArrowLeft"), r = keys.has("ArrowRight");
    const u = keys.has("ArrowUp"), d = keys.has("ArrowDown");
    const h = l && !r ? -1 : r && !l ? 1 : 0;
    const v = u && !d ? 1 : d && !u ? -1 : 0;
    const table = { "0,0": 0, "-1,0": 1, "1,0": 2, "0,1": 3, "0,-1": 4,
                    "-1,1": 5, "1,1": 6, "-1,-1": 7, "1,-1": 8 };
    return table[`${h},${v}`];
  }
  function inFormField(target) {
    return target && ["INPUT", "SELECT", "TEXTAREA"].includes(target.tagName);
  }
  document.addEventListener("keydown", (e) => {
    if (!e.key.startsWith("Arrow") || view.control !== "held" || inFormField(e.target)) return;
    e.preventDefault();
    if (keys.has(e.key)) return;
    keys.add(e.key);
    sendDirection(keyDirection());
  });
  document.addEventListener("keyup", (e) => {
    if (!keys.delete(e.key)) return;
    e.preventDefault();
    sendDirection(keyDirection());
  });
  window.addEventListener("blur", () => {
    if (keys.size) {
      keys.clear();
      sendDirection(0);
    }
  });

  $("take").addEventListener("click", () => call("GetControl"));
  $("release").addEventListener("click", async () => {
    view.releasing = true;
    const r = await call("ReleaseControl");
    if (r && r.result) setControl("none", 0);
    else view.releasing = false;
  });

  // --- Cameras, presets, position ---------------------------------------------------------

  async function loadCameras(props) {
    const select = $("camera");
    const options = [];
    for (let id = 1; id <= props.lastCameraId; id++) {
      const available = await call("IsCameraAvailable", [id], true);
      if (!available || available.result !== true) continue;
      const name = await call("GetCameraName", [id, 0], true);
      options.push(new Option(name && name.result ? name.out[0] : `Camera ${id}`, String(id)));
    }
    select.replaceChildren(...options);
    view.currentCamera = props.currentCameraId;
    select.value = String(props.currentCameraId);
  }

  async function loadPresets(props) {
    const options = [new Option("—", "")];
    for (let id = 1; id <= props.lastPresetId; id++) {
      const available = await call("IsPresetAvailable", [id], true);
      if (!available || available.result !== true) continue;
      const name = await call("GetPresetName", [id, 0], true);
      options.push(new Option(name && name.result ? name.out[0] : `Preset ${id}`, String(id)));
    }
    $("preset").replaceChildren(...options);
  }

  $("camera").addEventListener("change", async (e) => {
    const r = await call("SelectCamera", [Number(e.target.value)]);
    if (!r || !r.result) e.target.value = String(view.currentCamera);
  });
  $("preset").addEventListener("change", async (e) => {
    if (e.target.value !== "") await call("SelectPreset", [Number(e.target.value)]);
    e.target.value = "";
  });

  async function refreshPosition() {
    try {
      const props = await api("GET", "/api/properties");
      view.currentCamera = props.currentCameraId;
      $("camera").value = String(props.currentCameraId);
      const pos = await call("GetCameraPos", [props.currentCameraId], true);
      if (pos && pos.result) {
        const [pan, tilt, zoom] = pos.out;
        const p = $("position");
        p.textContent = `Camera ${props.currentCameraId}: pan ${pan} · tilt ${tilt} · zoom ${zoom}`;
        p.dataset.pan = pan;
        p.dataset.tilt = tilt;
        p.dataset.zoom = zoom;
      }
    } catch (e) {
      showError(`Position: ${e.message}`);
    }
  }

  // --- Contacts ---------------------------------------------------------------------------

  function makeLamps(id, count, switchable) {
    const lamps = [];
    for (let n = 1; n <= count; n++) {
      const lamp = document.createElement(switchable ? "button" : "span");
      lamp.className = "lamp";
      lamp.dataset.n = n;
      lamp.textContent = n;
      if (switchable) {
        lamp.type = "button";
        lamp.title = `switch output ${n}`;
        lamp.addEventListener("click", () =>
          call("SetExternalIO", [n, lamp.classList.contains("on") ? 0 : 1]));
      }
      lamps.push(lamp);
    }
    $(id).replaceChildren(...lamps);
  }

  function setLamp(id, n, on) {
    const lamp = document.querySelector(`#${id} .lamp[data-n="${n}"]`);
    if (lamp) {
      lamp.classList.toggle("on", on);
      lamp.setAttribute("aria-pressed", on ? "true" : "false");
    }
  }

  function setLampBits(id, bits) {
    for (let n = 1; n <= 8; n++) setLamp(id, n, (bits >> (n - 1)) & 1);
  }

  async function loadContacts() {
    let inputs = 8, outputs = 8, motion = 8;
    const config = await call("ExternalIOConfig", [], true);
    if (config && config.result) {
      const p = await api("GET", "/api/properties");
      inputs = Math.min(8, p.IO_Input_Nums);
      outputs = Math.min(8, p.IO_Output_Nums);
      motion = p.support_motion_detection ? 8 : 0;
    }
    makeLamps("inputs", inputs, false);
    makeLamps("outputs", outputs, true);
    makeLamps("motion", motion, false);
    const groups = [["inputs", inputs, "GetIOInputStatus"], ["outputs", outputs, "GetIOOutputStatus"],
                    ["motion", motion, "GetMotionDetectStatus"]];
    for (const [id, count, method] of groups) {
      for (let n = 1; n <= count; n++) {
        const r = await call(method, [n], true);
        if (r) setLamp(id, n, r.result === 1);
      }
    }
  }

  // --- Pictures and recording -------------------------------------------------------------

  $("rate-set").addEventListener("click", async () => {
    try {
      const r = await api("PUT", "/api/properties/maxFrameRate", Number($("rate").value));
      $("rate").value = r.value;
    } catch (e) {
      showError(`Frame rate: ${e.message}`);
    }
  });

  function renderRecording(r) {
    view.recording = r && r.recording
      ? { file: r.file, seconds: r.seconds, startedAt: Date.now() - r.elapsedMs } : null;
    $("rec-start").disabled = !!view.recording;
    $("rec-stop").disabled = !view.recording;
    renderElapsed();
  }

  function renderElapsed() {
    const out = $("rec-elapsed");
    if (!view.recording) {
      out.textContent = "";
      return;
    }
    const clock = (s) => `${Math.floor(s / 60)}:${String(Math.floor(s % 60)).padStart(2, "0")}`;
    const elapsed = Math.min(view.recording.seconds, (Date.now() - view.recording.startedAt) / 1000);
    out.textContent = `● ${clock(elapsed)} / ${clock(view.recording.seconds)}`;
    out.title = view.recording.file;
  }

  $("rec-start").addEventListener("click", async () => {
    try {
      renderRecording(await api("POST", "/api/record", {
        seconds: Number($("rec-seconds").value),
        type: $("rec-type").value,
        rate: Number($("rec-rate").value),
      }));
    } catch (e) {
      showError(`Recording: ${e.message}`);
    }
  });
  $("rec-stop").addEventListener("click", async () => {
    try {
      await api("POST", "/api/record/stop", {});
    } catch (e) {
      showError(`Recording: ${e.message}`);
    }
  });

  async function refreshRecordings() {
    try {
      const list = await api("GET", "/api/recordings");
      const items = list.map((f) => {
        const li = document.createElement("li");
        const a = document.createElement("a");
        a.href = f.url;
        a.textContent = f.name;
        a.download = f.name;
        const size = document.createElement("span");
        size.textContent = `${(f.size / 1048576).toFixed(1)} MB`;
        li.append(a, size);
        return li;
      });
      $("recordings").replaceChildren(...items);
    } catch (e) {
      showError(`Recordings: ${e.message}`);
    }
  }

  // The stream ends when the server goes; it is asked for again a little later.
  const live = $("live");
  live.addEventListener("error", () => {
    setTimeout(() => { live.src = "/stream.mjpeg?again=" + Date.now(); }, 2000);
  });

  // --- Loading and events -----------------------------------------------------------------

  function loadAll() {
    if (view.loading) return view.loading;
    view.loading = (async () => {
      try {
        const props = await api("GET", "/api/properties");
        $("rate").value = props.maxFrameRate;
        await loadCameras(props);
        await loadPresets(props);
        await loadContacts();
        await refreshPosition();
        await refreshRecordings();
        document.body.dataset.loaded = "true";
      } catch (e) {
        showError(`Loading: ${e.message}`);
      } finally {
        view.loading = null;
      }
    })();
    return view.loading;
  }

  function onSessionNotice(code, info, text) {
    if (code === NOTICE.controlOk) {
      setControl("held", 0);
    } else if (code === NOTICE.controlWait) {
      setControl("waiting", info);
    } else if (code === NOTICE.controlLost) {
      // A right given back on purpose is no loss to report.
      if (!view.releasing) showError(text);
      view.releasing = false;
      setControl("none", 0);
    } else if (code === NOTICE.controlReject) {
      setControl("none", 0);
      showError(text);
    } else if (code === NOTICE.abort || code === NOTICE.fail || code === NOTICE.close) {
      setControl("none", 0);
      showError(text);
    }
  }

  function onEvent(ev) {
    const [code, a1] = ev.args || [];
    switch (ev.event) {
      case "ServeState":
        renderState(ev.state);
        break;
      case "NoticeSession":
        onSessionNotice(code, a1, ev.text);
        break;
      case "NoticeCamera":
        if (code === NOTICE.camChange || code === NOTICE.ptzChange) refreshPosition();
        break;
      case "NoticeIO21":
        if (code === NOTICE.input) setLampBits("inputs", a1);
        else if (code === NOTICE.output) setLampBits("outputs", a1);
        else if (code === NOTICE.motion) setLampBits("motion", a1);
        break;
      case "NoticePicture":
        view.pictures++;
        break;
      case "NoticeAviFinished":
        renderRecording(null);
        if (code < 0) showError(`Recording: ${ev.text || "failed"}`);
        refreshRecordings();
        break;
      default:
        break;
    }
  }

  const events = new EventSource("/events");
  events.addEventListener("message", (m) => {
    let ev;
    try {
      ev = JSON.parse(m.data);
    } catch (e) {
      return;
    }
    onEvent(ev);
  });
  events.addEventListener("error", () => {
    view.session = "stopping";
    $("session-state").dataset.state = "closed";
    $("session-state").textContent = "Server unreachable";
  });

  // Once a second: pictures per second, the time to the next reopen, the recording's clock.
  setInterval(() => {
    $("pps").textContent = `${view.pictures} pictures/s`;
    $("pps").dataset.rate = view.pictures;
    view.pictures = 0;
    if (view.session === "reconnecting") renderSession();
    renderElapsed();
  }, 1000);

  setControl("none", 0);
})();
