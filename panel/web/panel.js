"use strict";
// The control panel's page: one card per servo, the read-back state a few times a second, and
// writes that keep at most one request in flight per servo and always send the newest value.
// The cards come from the configured servo count, so they are there even before the controller
// answers; they stay greyed while no read succeeds.

const REFRESH_MS = 250;
// A slider follows the controller again this long after the person last moved it.
const FOLLOW_AFTER_MS = 1000;
const $ = (selector, root = document) => root.querySelector(selector);

const cards = [];         // per servo: its elements
const wanted = [];        // per servo: the newest {angle, speed} asked for
const sending = [];       // per servo: a request is in flight
let built = false;
let lastReadMs = 0;       // when the state last read successfully
let filled = false;       // the cards show values the controller reported

async function api(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    // A string goes as it is (an uploaded file's text), anything else as JSON.
    init.body = typeof body === "string" ? body : JSON.stringify(body);
  }
  try {
    const response = await fetch(path, init);
    let data = null;
    try { data = await response.json(); } catch (e) { data = null; }
    return { ok: response.ok, status: response.status, data };
  } catch (e) {
    return { ok: false, status: 0, data: { message: "the panel does not answer: is kinovex-panel still running?" } };
  }
}

function messageOf(result) {
  return (result.data && result.data.message) || ("request failed with status " + result.status);
}

function showError(text) {
  const box = $("#error");
  box.hidden = !text;
  box.textContent = text || "";
}

function setPill(element, text, kind) {
  element.textContent = text;
  element.className = "pill " + kind;
}

function bound(value, low, high) {
  return Math.min(high, Math.max(low, value));
}

// --- writes --------------------------------------------------------------------------------------

async function sendMove(nr) {
  if (sending[nr]) return;          // the loop below picks the newest value up
  sending[nr] = true;
  const card = cards[nr];
  for (;;) {
    const value = wanted[nr];
    const result = await api("PUT", "/api/servos/" + nr, value);
    card.error.hidden = result.ok;
    card.error.textContent = result.ok ? "" : messageOf(result);
    if (wanted[nr] === value) break;
  }
  sending[nr] = false;
  card.touchedMs = Date.now();
}

function move(nr) {
  const card = cards[nr];
  card.touchedMs = Date.now();
  wanted[nr] = { angle: Number(card.angle.value), speed: Number(card.speed.value) };
  sendMove(nr);
}

// True while the person works on the card's target: dragging, typing, or just done with it.
function busy(nr) {
  const card = cards[nr];
  const active = document.activeElement;
  return card.dragging || sending[nr] || Date.now() - card.touchedMs < FOLLOW_AFTER_MS ||
         active === card.angleNumber || active === card.speedNumber;
}

function applyLimits(nr, min, max) {
  const card = cards[nr];
  for (const input of [card.angle, card.angleNumber]) {
    input.min = min;
    input.max = max;
  }
  card.angleNumber.value = card.angle.value; // the range input clamps itself
  card.min.value = min;
  card.max.value = max;
}

async function setLimits(nr) {
  const card = cards[nr];
  const min = Number(card.min.value), max = Number(card.max.value);
  const result = await api("PUT", "/api/servos/" + nr + "/limits", { min, max });
  card.error.hidden = result.ok;
  card.error.textContent = result.ok ? "" : messageOf(result);
  if (result.ok) {
    const before = card.angle.value;
    applyLimits(nr, min, max);
    if (card.angle.value !== before) move(nr);
  }
}

// --- the cards -----------------------------------------------------------------------------------

function buildCards(count) {
  const main = $("#servos");
  const template = $("#servo-card");
  for (let nr = 0; nr < count; ++nr) {
    const node = template.content.firstElementChild.cloneNode(true);
    const card = {
      node,
      angle: $(".angle-range", node), angleNumber: $(".angle-number", node),
      speed: $(".speed-range", node), speedNumber: $(".speed-number", node),
      min: $(".min", node), max: $(".max", node),
      rbAngle: $(".rb-angle", node), rbSpeed: $(".rb-speed", node), rbLimits: $(".rb-limits", node),
      error: $(".card-error", node),
      dragging: false, touchedMs: 0,
    };
    cards[nr] = card;
    $(".nr", node).textContent = nr;
    node.setAttribute("aria-label", "Servo " + nr);
    const ids = [["angle", "l-angle", "Angle"], ["speed", "l-speed", "Speed"],
                 ["min", "l-min", "Min"], ["max", "l-max", "Max"]];
    for (const [field, labelClass, word] of ids) {
      const id = "servo" + nr + "-" + field;
      card[field].id = id;
      $("." + labelClass, node).htmlFor = id;
      card[field].setAttribute("aria-label", "Servo " + nr + " " + word.toLowerCase());
    }
    card.angleNumber.setAttribute("aria-label", "Servo " + nr + " angle value");
    card.speedNumber.setAttribute("aria-label", "Servo " + nr + " speed value");
    card.angleNumber.value = card.speedNumber.value = "";

    for (const range of [card.angle, card.speed]) {
      range.addEventListener("pointerdown", () => { card.dragging = true; });
    }
    card.angle.addEventListener("input", () => { card.angleNumber.value = card.angle.value; move(nr); });
    card.speed.addEventListener("input", () => { card.speedNumber.value = card.speed.value; move(nr); });
    card.angleNumber.addEventListener("change", () => {
      const value = bound(Number(card.angleNumber.value) || 0, Number(card.angle.min), Number(card.angle.max));
      card.angle.value = card.angleNumber.value = value;
      move(nr);
    });
    card.speedNumber.addEventListener("change", () => {
      const value = bound(Number(card.speedNumber.value) || 0, 0, 254);
      card.speed.value = card.speedNumber.value = value;
      move(nr);
    });
    $(".limits", node).addEventListener("submit", (event) => { event.preventDefault(); setLimits(nr); });
    main.appendChild(node);
  }
  built = true;
  enableCards(false);
}

for (const end of ["pointerup", "pointercancel"]) {
  window.addEventListener(end, () => {
    for (const card of cards) {
      if (card && card.dragging) {
        card.dragging = false;
        card.touchedMs = Date.now();
      }
    }
  });
}

function enableCards(on) {
  $("#servos").classList.toggle("greyed", !on);
  for (const control of $("#servos").querySelectorAll("input, button")) control.disabled = !on;
}

// Sets the card's controls to what the controller holds: always when the card had no values,
// otherwise unless the person is working on it, so that changes made elsewhere show.
function follow(servo, force) {
  const nr = servo.servo;
  const card = cards[nr];
  if (servo.min !== null && servo.max !== null) {
    const editing = document.activeElement === card.min || document.activeElement === card.max;
    if (force || (!editing && (Number(card.angle.min) !== servo.min || Number(card.angle.max) !== servo.max))) {
      applyLimits(nr, servo.min, servo.max);
    }
  }
  if (force || !busy(nr)) {
    card.angle.value = servo.angle;
    card.angleNumber.value = card.angle.value;
    card.speed.value = servo.speed;
    card.speedNumber.value = card.speed.value;
  }
}

// --- the read-back state -------------------------------------------------------------------------

function showLink(data) {
  const name = data.transport === "uart" ? "serial port " + data.port : "USB";
  $("#transport-name").textContent = "over " + name;
  if (document.activeElement !== $("#transport") && document.activeElement !== $("#port")) {
    $("#transport").value = data.transport;
    if (data.transport === "uart") $("#port").value = data.port;
    $("#port").disabled = data.transport !== "uart";
  }
}

function timeOf(ms) {
  return new Date(ms).toLocaleTimeString();
}

async function refresh() {
  const result = await api("GET", "/api/servos");
  const data = result.data || {};
  const count = data.servo_count || (data.servos ? data.servos.length : 0);
  if (!built && count > 0) buildCards(count);
  if (result.ok) {
    const force = !filled;
    for (const servo of data.servos) {
      const card = cards[servo.servo];
      if (!card) continue;
      card.rbAngle.textContent = servo.angle;
      card.rbSpeed.textContent = servo.speed;
      card.rbLimits.textContent = servo.min === null ? "—" : servo.min + "–" + servo.max;
      follow(servo, force);
    }
    if (!filled) {
      filled = true;
      enableCards(true);
    }
    showLink(data);
    setPill($("#rest"), data.at_rest ? "at rest" : "moving", data.at_rest ? "ok" : "busy");
    setPill($("#status"), "connected", "ok");
    // The time of the last read matters only once it is old.
    lastReadMs = data.updated_ms;
    document.body.classList.remove("stale");
    const age = Date.now() - data.updated_ms;
    $("#updated").textContent = age < 2000 ? "· live" : "· last read " + timeOf(data.updated_ms);
    showError("");
  } else {
    if (data.transport) showLink(data);
    setPill($("#rest"), "at rest: –", "");
    const reading = data.state === "reading";
    setPill($("#status"), reading ? "reading…" : result.status === 502 ? "controller error" : "panel error",
            reading ? "busy" : "bad");
    showError(reading ? "" : messageOf(result));
    // What was read before no longer holds: show no value rather than an old one.
    document.body.classList.add("stale");
    filled = false;
    enableCards(false);
    for (const card of cards) {
      if (!card) continue;
      card.rbAngle.textContent = card.rbSpeed.textContent = card.rbLimits.textContent = "—";
    }
    const since = data.since_ms || lastReadMs;
    $("#updated").textContent = since ? "· not reading since " + timeOf(since) : "· not reading";
  }
  setTimeout(refresh, REFRESH_MS);
}

$("#transport").addEventListener("change", () => {
  $("#port").disabled = $("#transport").value !== "uart";
});

$("#transport-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const transport = $("#transport").value;
  const body = transport === "usb" ? { transport } : { transport, port: Number($("#port").value) };
  setPill($("#status"), "switching…", "busy");
  const result = await api("PUT", "/api/transport", body);
  if (!result.ok) showError(messageOf(result));
});

// The address kinovex-panel prints may carry its key (?token=...), which the answer to it turned
// into a cookie: out of the address bar and the history with it.
if (new URLSearchParams(location.search).has("token")) {
  history.replaceState(null, "", location.pathname + location.hash);
}

refresh();
