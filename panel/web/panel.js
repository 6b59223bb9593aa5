"use strict";
// The control panel's page: one card per servo, the read-back state a few times a second, and
// writes that keep at most one request in flight per servo and always send the newest value.

const REFRESH_MS = 250;
const $ = (selector, root = document) => root.querySelector(selector);

const cards = [];         // per servo: its elements
const wanted = [];        // per servo: the newest {angle, speed} asked for
const sending = [];       // per servo: a request is in flight
let built = false;
let lastReadMs = 0;       // when the state last read successfully

async function api(method, path, body) {
  const init = { method, headers: {} };
  if (body !== undefined) {
    init.headers["Content-Type"] = "application/json";
    init.body = JSON.stringify(body);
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
}

function move(nr) {
  const card = cards[nr];
  wanted[nr] = { angle: Number(card.angle.value), speed: Number(card.speed.value) };
  sendMove(nr);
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

function buildCards(servos) {
  const main = $("#servos");
  const template = $("#servo-card");
  for (const servo of servos) {
    const nr = servo.servo;
    const node = template.content.firstElementChild.cloneNode(true);
    const card = {
      node,
      angle: $(".angle-range", node), angleNumber: $(".angle-number", node),
      speed: $(".speed-range", node), speedNumber: $(".speed-number", node),
      min: $(".min", node), max: $(".max", node),
      rbAngle: $(".rb-angle", node), rbSpeed: $(".rb-speed", node), rbLimits: $(".rb-limits", node),
      error: $(".card-error", node),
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
    card.angle.value = servo.angle;
    card.speed.value = servo.speed;
    card.speedNumber.value = servo.speed;
    applyLimits(nr, servo.min, servo.max);
    card.angle.value = servo.angle;
    card.angleNumber.value = card.angle.value;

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

async function refresh() {
  const result = await api("GET", "/api/servos");
  if (result.ok) {
    const data = result.data;
    if (!built) buildCards(data.servos);
    for (const servo of data.servos) {
      const card = cards[servo.servo];
      if (!card) continue;
      card.rbAngle.textContent = servo.angle;
      card.rbSpeed.textContent = servo.speed;
      card.rbLimits.textContent = servo.min + "–" + servo.max;
      const editing = card.node.contains(document.activeElement) &&
                      (document.activeElement === card.min || document.activeElement === card.max);
      if (!editing && (Number(card.angle.min) !== servo.min || Number(card.angle.max) !== servo.max)) {
        applyLimits(servo.servo, servo.min, servo.max);
      }
    }
    showLink(data);
    setPill($("#rest"), data.at_rest ? "at rest" : "moving", data.at_rest ? "ok" : "busy");
    setPill($("#status"), "connected", "ok");
    // The time of the last read matters only once it is old.
    lastReadMs = data.updated_ms;
    document.body.classList.remove("stale");
    const age = Date.now() - data.updated_ms;
    $("#updated").textContent = age < 2000 ? "· live"
                                           : "· last read " + new Date(data.updated_ms).toLocaleTimeString();
    showError("");
  } else {
    if (result.data && result.data.transport) showLink(result.data);
    setPill($("#rest"), "at rest: –", "");
    setPill($("#status"), result.status === 502 ? "controller error" : "panel error", "bad");
    showError(messageOf(result));
    // What was read before no longer holds: show no value rather than an old one.
    document.body.classList.add("stale");
    for (const card of cards) {
      if (!card) continue;
      card.rbAngle.textContent = card.rbSpeed.textContent = card.rbLimits.textContent = "—";
    }
    $("#updated").textContent = lastReadMs ? "· not reading since " + new Date(lastReadMs).toLocaleTimeString()
                                           : "· not reading";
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

refresh();
